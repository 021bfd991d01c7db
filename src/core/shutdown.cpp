#include "core/shutdown.hpp"

#include <utility>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace morvane {

struct ShutdownSignal::Registration::Entry {
  std::mutex lock;  // held while the hook runs, so dropping the registration waits for it
  std::function<void()> hook;
  bool active = true;
};

ShutdownSignal::ShutdownSignal(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context) {}

ShutdownSignal::Registration& ShutdownSignal::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    release();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void ShutdownSignal::Registration::release() {
  if (!entry_) return;
  {
    std::lock_guard guard(entry_->lock);
    entry_->active = false;
    entry_->hook = nullptr;
  }
  entry_.reset();
}

ShutdownSignal::Ticket& ShutdownSignal::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    release();
    signal_ = std::exchange(other.signal_, nullptr);
  }
  return *this;
}

void ShutdownSignal::Ticket::release() {
  auto* signal = std::exchange(signal_, nullptr);
  if (!signal) return;
  std::lock_guard guard(signal->lock_);
  if (--signal->tickets_ == 0) signal->idle_.notify_all();
}

ShutdownSignal::Registration ShutdownSignal::on_shutdown(std::function<void()> hook) {
  auto entry = std::make_shared<Registration::Entry>();
  entry->hook = std::move(hook);
  {
    std::lock_guard guard(lock_);
    if (!requested_) {
      std::erase_if(hooks_, [](const auto& weak) { return weak.expired(); });
      hooks_.push_back(entry);
      return Registration(std::move(entry));
    }
  }
  entry->hook();
  entry->active = false;
  return Registration(std::move(entry));
}

bool ShutdownSignal::requested() const {
  std::lock_guard guard(lock_);
  return requested_;
}

void ShutdownSignal::request() {
  std::vector<std::shared_ptr<Registration::Entry>> entries;
  {
    std::lock_guard guard(lock_);
    if (requested_) return;
    requested_ = true;
    for (auto& weak : hooks_)
      if (auto entry = weak.lock()) entries.push_back(std::move(entry));
    hooks_.clear();
  }
  for (auto& entry : entries) {
    std::lock_guard guard(entry->lock);
    if (!entry->active) continue;
    entry->active = false;
    entry->hook();
  }
}

ShutdownSignal::Ticket ShutdownSignal::track() {
  std::lock_guard guard(lock_);
  ++tickets_;
  return Ticket(this);
}

bool ShutdownSignal::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  return idle_.wait_for(guard, limit, [this] { return tickets_ == 0; });
}

std::size_t ShutdownSignal::tickets() const {
  std::lock_guard guard(lock_);
  return tickets_;
}

ShutdownSignal& shutdown_signal(const Executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  return boost::asio::use_service<ShutdownSignal>(context);
}

}  // namespace morvane
