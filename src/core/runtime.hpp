#pragma once
// The one asynchronous runtime of the process: a pool of worker threads on which every
// command, job, browser connection and page wait runs as a C++20 coroutine.
#include <chrono>
#include <cstddef>
#include <future>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace morvane {

template <class T = void>
using Task = boost::asio::awaitable<T>;
using Executor = boost::asio::any_io_executor;

class Runtime {
 public:
  explicit Runtime(std::size_t threads = default_threads());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor();

  // Runs a coroutine on the pool and blocks the calling (non-worker) thread for its value.
  template <class T>
  T block_on(Task<T> task) {
    return boost::asio::co_spawn(executor(), std::move(task), boost::asio::use_future).get();
  }

  static std::size_t default_threads();

 private:
  boost::asio::thread_pool pool_;
};

// A pause on the monotonic clock that holds no thread.
Task<void> sleep_for(std::chrono::milliseconds duration);

}  // namespace morvane
