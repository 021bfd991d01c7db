// The end of a piece of work on its own: an end signal that follows the runtime's shutdown, and
// the executor that carries it to everything the work starts.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "core/end_scope.hpp"
#include "core/shutdown.hpp"

namespace morvane {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

TEST(EndSignal, HooksHearTheFirstReasonOnceAndNotAfterTheirRegistrationIsDropped) {
  EndSignal signal;
  std::vector<std::string> heard;
  auto kept = signal.on_end([&](const std::string& reason) { heard.push_back("kept: " + reason); });
  { auto dropped = signal.on_end([&](const std::string& reason) { heard.push_back("dropped: " + reason); }); }
  EXPECT_FALSE(signal.requested());
  EXPECT_EQ(signal.reason(), "");
  signal.request("first");
  signal.request("second");
  EXPECT_TRUE(signal.requested());
  EXPECT_EQ(signal.reason(), "first");
  auto late = signal.on_end([&](const std::string& reason) { heard.push_back("late: " + reason); });
  EXPECT_EQ(heard, (std::vector<std::string>{"kept: first", "late: first"}));
}

// A job's end follows the application's: it ends with the parent's reason, and counts as ended
// as soon as the parent's end begins, before its own hooks have run. Its own end touches neither
// the parent nor a sibling.
TEST(EndSignal, AFollowerEndsWithItsParentButNotTheOtherWayRound) {
  EndSignal parent;
  bool seen_early = false;
  std::unique_ptr<EndSignal> first;
  auto early = parent.on_end([&](const std::string&) { seen_early = first->requested(); });
  first = std::make_unique<EndSignal>(parent);
  EndSignal second(parent);
  std::vector<std::string> heard;
  auto on_first = first->on_end([&](const std::string& reason) { heard.push_back("first: " + reason); });
  auto on_second = second.on_end([&](const std::string& reason) { heard.push_back("second: " + reason); });

  first->request("the page is gone");
  EXPECT_EQ(heard, std::vector<std::string>{"first: the page is gone"});
  EXPECT_FALSE(parent.requested());
  EXPECT_FALSE(second.requested());

  parent.request("closing");
  EXPECT_TRUE(seen_early);
  EXPECT_EQ(heard, (std::vector<std::string>{"first: the page is gone", "second: closing"}));
  EXPECT_EQ(first->reason(), "the page is gone");
  EXPECT_EQ(second.reason(), "closing");
}

// What the work sees of its executor, wherever it looks: at once, after a timer and a post, in a
// task it spawned on its own executor, and inside a race of two waits.
Task<std::vector<EndSignal*>> signals_seen() {
  std::vector<EndSignal*> seen;
  auto executor = co_await asio::this_coro::executor;
  seen.push_back(&end_signal_of(executor));
  asio::steady_timer timer(executor, std::chrono::milliseconds(1));
  co_await timer.async_wait(asio::use_awaitable);
  co_await asio::post(executor, asio::use_awaitable);
  seen.push_back(&end_signal_of(co_await asio::this_coro::executor));
  auto nested = [](std::shared_ptr<EndSignal*> out) -> Task<void> {
    *out = &end_signal_of(co_await asio::this_coro::executor);
  };
  auto out = std::make_shared<EndSignal*>(nullptr);
  co_await asio::co_spawn(executor, nested(out), asio::use_awaitable);
  seen.push_back(*out);
  auto raced = [](std::shared_ptr<EndSignal*> out) -> Task<void> {
    *out = &end_signal_of(co_await asio::this_coro::executor);
    co_return;
  };
  asio::steady_timer never(executor, std::chrono::hours(1));
  co_await (raced(out) || never.async_wait(asio::use_awaitable));
  seen.push_back(*out);
  co_return seen;
}

TEST(EndScope, WorkOnACarryingExecutorFindsItsSignalEverywhereAndOtherWorkTheShutdown) {
  Runtime runtime(2);
  auto& shutdown = shutdown_signal(runtime.executor());
  auto job = std::make_shared<EndSignal>(shutdown.ending());
  auto in_job = asio::co_spawn(with_end_signal(runtime.executor(), job), signals_seen(), asio::use_future).get();
  EXPECT_EQ(in_job, std::vector<EndSignal*>(4, job.get()));
  auto outside = asio::co_spawn(runtime.executor(), signals_seen(), asio::use_future).get();
  EXPECT_EQ(outside, std::vector<EndSignal*>(4, &shutdown.ending()));
  // The carrying executor still belongs to the runtime: its shutdown is found through it.
  EXPECT_EQ(&shutdown_signal(with_end_signal(runtime.executor(), job)), &shutdown);
  shutdown.request();
  EXPECT_TRUE(job->requested());
  EXPECT_EQ(job->reason(), "the application is closing");
}

}  // namespace
}  // namespace morvane
