#pragma once
// The one asynchronous runtime of the process: a pool of worker threads on which every
// command, job, browser connection and page wait runs as a C++20 coroutine.
//
// It ends in one order (shut_down): everything running is told the application is closing
// (core/shutdown.hpp), the command tasks run to their ends, and only then do the workers stop.
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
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
  // A generous bound: each job needs only to close its browser once its waits have ended.
  static constexpr std::chrono::milliseconds SHUTDOWN_LIMIT{20'000};

  explicit Runtime(std::size_t threads = default_threads());
  // shut_down() with the default bound, unless it already ran.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor();

  // Runs a coroutine on the pool and blocks the calling (non-worker) thread for its value.
  template <class T>
  T block_on(Task<T> task) {
    return boost::asio::co_spawn(executor(), std::move(task), boost::asio::use_future).get();
  }

  // Tells every task the application is closing, waits up to `limit` for the command tasks to
  // end, then stops and joins the workers. Tasks still running after `limit` are left as they
  // are (their frames are never destroyed) rather than torn down under operations they own; the
  // process is ending anyway. Called from a thread outside the pool; idempotent.
  void shut_down(std::chrono::milliseconds limit = SHUTDOWN_LIMIT);

  static std::size_t default_threads();

 private:
  std::unique_ptr<boost::asio::thread_pool> pool_;
  boost::asio::any_io_executor executor_;
  bool ended_ = false;
};

// A pause on the monotonic clock that holds no thread.
Task<void> sleep_for(std::chrono::milliseconds duration);

}  // namespace morvane
