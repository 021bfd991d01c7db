/*
 * Owns the worker pool and its executor and ends them in a fixed order: request the shutdown, wait
 * for tickets, then stop and join the workers, leaking the pool when tasks outlive the limit.
 */
#include "core/runtime.hpp"

#include <algorithm>
#include <iostream>
#include <thread>

#include "core/shutdown.hpp"

namespace morvane {

Runtime::Runtime(std::size_t threads)
    : pool_(std::make_unique<boost::asio::thread_pool>(threads)), executor_(pool_->get_executor()) {}

Runtime::~Runtime() { shut_down(); }

Executor Runtime::executor() { return executor_; }

void Runtime::shut_down(std::chrono::milliseconds limit) {
  // Makes the destructor's call a no-op after an explicit one.
  if (ended_) return;
  ended_ = true;
  auto& signal = shutdown_signal(executor_);
  signal.request();
  const bool idle = signal.wait_idle(limit);
  pool_->stop();
  pool_->join();
  if (!idle) {
    // Destroying the pool would destroy the frames of tasks that still own pending operations.
    std::cerr << "morvane: " << signal.tickets() << " task(s) did not end within " << limit.count()
              << " ms of the shutdown; leaving them" << std::endl;
    (void)pool_.release();
  }
}

std::size_t Runtime::default_threads() {
  // hardware_concurrency() may report 0; the clamp turns that into 2, and 16 cores into 8.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

Task<void> sleep_for(std::chrono::milliseconds duration) {
  // Bound to the coroutine's own executor, so the wait occupies no worker.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace morvane
