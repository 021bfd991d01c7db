// The coroutine runtime on Windows (Asio over I/O completion ports): timers, many coroutines at
// once on the worker threads, and errors carried back to the caller.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "core/runtime.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

Task<int> square_later(int value, std::thread::id caller) {
  co_await sleep_for(std::chrono::milliseconds(value % 5));
  if (std::this_thread::get_id() == caller) throw std::logic_error("ran on the caller's thread");
  co_return value * value;
}

TEST(WindowsRuntime, CoroutinesWithTimersRunOnThePoolAndAnswerTheirCallers) {
  Runtime runtime(4);
  const auto caller = std::this_thread::get_id();
  EXPECT_EQ(runtime.block_on(square_later(7, caller)), 49);

  std::vector<std::future<int>> pending;
  for (int i = 0; i < 64; ++i) {
    pending.push_back(boost::asio::co_spawn(runtime.executor(), square_later(i, caller), boost::asio::use_future));
  }
  for (int i = 0; i < 64; ++i) EXPECT_EQ(pending[static_cast<std::size_t>(i)].get(), i * i);
}

TEST(WindowsRuntime, AnErrorInACoroutineReachesTheCaller) {
  Runtime runtime(2);
  auto failing = []() -> Task<int> {
    co_await sleep_for(1ms);
    throw std::runtime_error("ไม่สำเร็จ");
  };
  try {
    runtime.block_on(failing());
    ADD_FAILURE() << "no error came back";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "ไม่สำเร็จ");
  }
}

}  // namespace
}  // namespace morvane
