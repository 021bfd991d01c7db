// The runtime's shutdown order: hooks first, then the tracked tasks run to their ends, and only
// then do the workers stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/runtime.hpp"
#include "core/shutdown.hpp"

namespace morvane {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// A resource in the shape of a DevTools connection: a wait on it is a channel receive raced
// against a long timer, and dropping it completes whatever receive is still pending.
struct Resource {
  explicit Resource(Executor executor) : wakeup(std::make_shared<Channel>(executor, 1)) {}
  ~Resource() { wakeup->try_send(boost::system::error_code{}); }
  std::shared_ptr<Channel> wakeup;
};

struct JobTrace {
  std::atomic<bool> wait_ended{false};
  std::atomic<bool> finished{false};
};

Task<void> job(std::shared_ptr<JobTrace> trace, ShutdownSignal::Ticket) {
  auto executor = co_await asio::this_coro::executor;
  Resource resource(executor);
  auto hook = shutdown_signal(executor).on_shutdown([channel = resource.wakeup] {
    channel->try_send(boost::system::error_code{});
  });
  asio::steady_timer timer(executor, std::chrono::hours(1));
  co_await (resource.wakeup->async_receive(asio::as_tuple(asio::use_awaitable)) ||
            timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  trace->wait_ended = true;
  co_await sleep_for(std::chrono::milliseconds(50));  // the job still has work after its wait
  trace->finished = true;
}

TEST(RuntimeShutdown, JobsWaitingOnTheirResourcesRunToTheirEndsFirst) {
  std::vector<std::shared_ptr<JobTrace>> traces;
  {
    Runtime runtime(2);
    for (int i = 0; i < 4; ++i) {
      traces.push_back(std::make_shared<JobTrace>());
      asio::co_spawn(runtime.executor(), job(traces.back(), shutdown_signal(runtime.executor()).track()),
                     asio::detached);
    }
    runtime.shut_down();
    EXPECT_EQ(shutdown_signal(runtime.executor()).tickets(), 0u);
  }
  for (const auto& trace : traces) {
    EXPECT_TRUE(trace->wait_ended);
    EXPECT_TRUE(trace->finished);
  }
}

TEST(RuntimeShutdown, HooksRunOnceAndNeverAfterTheirRegistrationIsDropped) {
  Runtime runtime(2);
  auto& signal = shutdown_signal(runtime.executor());
  int kept = 0;
  int dropped = 0;
  auto keep = signal.on_shutdown([&] { ++kept; });
  { auto gone = signal.on_shutdown([&] { ++dropped; }); }
  EXPECT_FALSE(signal.requested());
  signal.request();
  signal.request();
  EXPECT_TRUE(signal.requested());
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);

  // A registration made after the shutdown began runs its hook at once.
  int late = 0;
  auto after = signal.on_shutdown([&] { ++late; });
  EXPECT_EQ(late, 1);
  signal.request();
  EXPECT_EQ(late, 1);
}

TEST(RuntimeShutdown, WaitIdleAnswersWhetherEveryTicketCameBack) {
  Runtime runtime(2);
  auto& signal = shutdown_signal(runtime.executor());
  EXPECT_TRUE(signal.wait_idle(std::chrono::milliseconds(0)));
  auto ticket = signal.track();
  EXPECT_FALSE(signal.wait_idle(std::chrono::milliseconds(10)));
  auto moved = std::move(ticket);
  EXPECT_EQ(signal.tickets(), 1u);
  moved = {};
  EXPECT_TRUE(signal.wait_idle(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace morvane
