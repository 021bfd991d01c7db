#include "core/end_scope.hpp"

#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include "core/shutdown.hpp"

namespace morvane {
namespace {

namespace asio = boost::asio;

// An executor that runs everything on the executor it wraps and only carries the signal along.
// Each property is answered, required or preferred by the wrapped executor; what comes back of
// a require or prefer carries the signal too. Both are held behind one shared pointer, so that
// the executor fits in any_io_executor's own storage: a larger one would be kept in a block
// whose count Boost frees behind a fence that ThreadSanitizer cannot follow.
class EndScopedExecutor {
 public:
  EndScopedExecutor(Executor inner, std::shared_ptr<EndSignal> signal)
      : scope_(std::make_shared<const Scope>(Scope{std::move(inner), std::move(signal)})) {}

  template <class Function>
  void execute(Function&& function) const {
    scope_->inner.execute(std::forward<Function>(function));
  }

  template <class Property>
  auto query(const Property& property) const
      noexcept(noexcept(asio::query(std::declval<const Executor&>(), property)))
          -> decltype(asio::query(std::declval<const Executor&>(), property)) {
    return asio::query(scope_->inner, property);
  }

  template <class Property>
  auto require(const Property& property) const
      -> std::enable_if_t<asio::can_require<const Executor&, const Property&>::value, EndScopedExecutor> {
    return EndScopedExecutor(asio::require(scope_->inner, property), scope_->signal);
  }

  template <class Property>
  auto prefer(const Property& property) const
      -> std::enable_if_t<asio::can_prefer<const Executor&, const Property&>::value, EndScopedExecutor> {
    return EndScopedExecutor(asio::prefer(scope_->inner, property), scope_->signal);
  }

  friend bool operator==(const EndScopedExecutor& a, const EndScopedExecutor& b) noexcept {
    return a.scope_->inner == b.scope_->inner && a.scope_->signal == b.scope_->signal;
  }
  friend bool operator!=(const EndScopedExecutor& a, const EndScopedExecutor& b) noexcept { return !(a == b); }

  EndSignal& signal() const { return *scope_->signal; }

 private:
  struct Scope {
    Executor inner;
    std::shared_ptr<EndSignal> signal;
  };
  std::shared_ptr<const Scope> scope_;
};
// What any_io_executor keeps in place (a shared pointer and a pointer, as Boost sizes it).
static_assert(sizeof(EndScopedExecutor) <= sizeof(std::shared_ptr<void>) + sizeof(void*));

}  // namespace

Executor with_end_signal(const Executor& executor, std::shared_ptr<EndSignal> signal) {
  return EndScopedExecutor(executor, std::move(signal));
}

EndSignal& end_signal_of(const Executor& executor) {
  if (const auto* scoped = executor.target<EndScopedExecutor>()) return scoped->signal();
  return shutdown_signal(executor).ending();
}

}  // namespace morvane
