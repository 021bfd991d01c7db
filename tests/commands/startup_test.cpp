// The start-up thread that builds the application context.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "lib/startup_thread.hpp"

namespace morvane {
namespace {

// The body reports from inside the new thread its stack size, and whether it is a thread other
// than the caller that carries the given name. The size check accepts anything from
// STARTUP_STACK_SIZE up to one mebibyte above it.
TEST(StartupThread, RunsTheBodyOnAThreadWithAnEightMebibyteStackAndGivesItsValue) {
  auto caller = pthread_self();
  auto result = run_on_startup_thread<std::pair<std::size_t, bool>>("app-context", [caller] {
    char name[16] = {};
    // The 16-byte buffer is the Linux limit for thread names: 15 characters plus the terminator.
    // "app-context" has 11 characters, so it reads back whole.
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::make_pair(current_thread_stack_size(), !pthread_equal(pthread_self(), caller) &&
                                                           std::string(name) == "app-context");
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_GE(result->first, STARTUP_STACK_SIZE);
  EXPECT_LT(result->first, STARTUP_STACK_SIZE + 1024 * 1024);
  EXPECT_TRUE(result->second);
}

TEST(StartupThread, ABodyThatFailsIsReportedNotRethrown) {
  // A body that throws a std::exception comes back as an error value of kind BodyFailed, carrying
  // its message, instead of escaping the call.
  auto thrown = run_on_startup_thread<int>("app-context", []() -> int { throw std::runtime_error("no context"); });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().kind, StartupFailure::BodyFailed);
  EXPECT_EQ(thrown.error().text, "no context");
  // A thrown value that is not an exception is still reported as BodyFailed; only its kind is
  // checked here.
  auto odd = run_on_startup_thread<int>("app-context", []() -> int { throw 7; });
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().kind, StartupFailure::BodyFailed);
}

}  // namespace
}  // namespace morvane
