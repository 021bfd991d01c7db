/*
 * Per-context shutdown service: hooks are forwarded to an EndSignal, while a mutex-guarded ticket
 * count, decremented on release, wakes wait_idle when it reaches zero.
 */
#include "core/shutdown.hpp"

#include <utility>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace morvane {

ShutdownSignal::ShutdownSignal(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context) {}

ShutdownSignal::Ticket& ShutdownSignal::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // Gives back any ticket already held before taking the other's; the self-check stops a ticket
    // releasing itself.
    release();
    signal_ = std::exchange(other.signal_, nullptr);
  }
  return *this;
}

void ShutdownSignal::Ticket::release() {
  // Nulling first makes release run once, so moved-from and default tickets never decrement.
  auto* signal = std::exchange(signal_, nullptr);
  if (!signal) return;
  std::lock_guard guard(signal->lock_);
  if (--signal->tickets_ == 0) signal->idle_.notify_all();
}

ShutdownSignal::Registration ShutdownSignal::on_shutdown(std::function<void()> hook) {
  // The hook ignores the end reason.
  return ending_.on_end([hook = std::move(hook)](const std::string&) { hook(); });
}

ShutdownSignal::Ticket ShutdownSignal::track() {
  std::lock_guard guard(lock_);
  ++tickets_;
  return Ticket(this);
}

bool ShutdownSignal::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  // The predicate absorbs spurious wakeups; false means tickets remained at the limit.
  return idle_.wait_for(guard, limit, [this] { return tickets_ == 0; });
}

std::size_t ShutdownSignal::tickets() const {
  std::lock_guard guard(lock_);
  return tickets_;
}

ShutdownSignal& shutdown_signal(const Executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  // use_service creates the service on first use, so every executor of one context shares it.
  return boost::asio::use_service<ShutdownSignal>(context);
}

}  // namespace morvane
