#include "core/runtime.hpp"

#include <algorithm>
#include <thread>

namespace morvane {

Runtime::Runtime(std::size_t threads) : pool_(threads) {}

Runtime::~Runtime() {
  pool_.stop();
  pool_.join();
}

Executor Runtime::executor() { return pool_.get_executor(); }

std::size_t Runtime::default_threads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

Task<void> sleep_for(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace morvane
