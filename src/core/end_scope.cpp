#include "core/end_scope.hpp"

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
// a require or prefer carries the signal too.
class EndScopedExecutor {
 public:
  EndScopedExecutor(Executor inner, std::shared_ptr<EndSignal> signal)
      : inner_(std::move(inner)), signal_(std::move(signal)) {}

  template <class Function>
  void execute(Function&& function) const {
    inner_.execute(std::forward<Function>(function));
  }

  template <class Property>
  auto query(const Property& property) const
      noexcept(noexcept(asio::query(std::declval<const Executor&>(), property)))
          -> decltype(asio::query(std::declval<const Executor&>(), property)) {
    return asio::query(inner_, property);
  }

  template <class Property>
  auto require(const Property& property) const
      -> std::enable_if_t<asio::can_require<const Executor&, const Property&>::value, EndScopedExecutor> {
    return EndScopedExecutor(asio::require(inner_, property), signal_);
  }

  template <class Property>
  auto prefer(const Property& property) const
      -> std::enable_if_t<asio::can_prefer<const Executor&, const Property&>::value, EndScopedExecutor> {
    return EndScopedExecutor(asio::prefer(inner_, property), signal_);
  }

  friend bool operator==(const EndScopedExecutor& a, const EndScopedExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.signal_ == b.signal_;
  }
  friend bool operator!=(const EndScopedExecutor& a, const EndScopedExecutor& b) noexcept { return !(a == b); }

  EndSignal& signal() const { return *signal_; }

 private:
  Executor inner_;
  std::shared_ptr<EndSignal> signal_;
};

}  // namespace

Executor with_end_signal(const Executor& executor, std::shared_ptr<EndSignal> signal) {
  return EndScopedExecutor(executor, std::move(signal));
}

EndSignal& end_signal_of(const Executor& executor) {
  if (const auto* scoped = executor.target<EndScopedExecutor>()) return scoped->signal();
  return shutdown_signal(executor).ending();
}

}  // namespace morvane
