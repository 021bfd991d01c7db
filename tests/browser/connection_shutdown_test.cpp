// A DevTools connection when the runtime shuts down, against a peer over a pipe pair played by
// the test: waits end at once, only the browser's close still goes out and is answered.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "browser/devtools/connection.hpp"
#include "core/end_scope.hpp"
#include "core/shutdown.hpp"
#include "pipe_peer.hpp"

namespace morvane {
namespace {

using devtools::Connection;
using nlohmann::json;
using testing::connect_over_pipes;
using testing::drain;
using testing::Peer;

// A command as a job task sends it: the shutdown waits for the task to end.
Task<Result<json>> tracked_call(std::shared_ptr<Connection> connection, std::string method, ShutdownSignal::Ticket) {
  co_return co_await connection->call("", std::move(method), json::object());
}

TEST(ConnectionShutdown, PendingCommandsFailAtOnceAndOnlyTheBrowserCloseStillGoesOut) {
  Runtime runtime(2);
  Peer peer;
  // Only the shutdown can end the first call.
  auto connection = connect_over_pipes(runtime, peer);
  boost::asio::co_spawn(runtime.executor(), drain(connection), boost::asio::detached);
  auto events = connection->subscribe("", "Page.javascriptDialogOpening");
  ASSERT_TRUE(events.has_value());

  auto& signal = shutdown_signal(runtime.executor());
  auto pending = boost::asio::co_spawn(runtime.executor(), tracked_call(connection, "Runtime.evaluate", signal.track()),
                                       boost::asio::use_future);
  EXPECT_EQ(peer.read_message()["method"], "Runtime.evaluate");  // sent; the peer never answers it

  signal.request();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);  // a hang guard
  auto failed = pending.get();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), devtools::APPLICATION_CLOSING);
  EXPECT_TRUE(connection->is_closed());
  EXPECT_TRUE((*events)->closed());

  // Other commands are refused without being sent; the browser's close goes out and is answered.
  auto refused = runtime.block_on(connection->call("", "Target.createTarget", json::object()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), devtools::APPLICATION_CLOSING);
  auto close = boost::asio::co_spawn(runtime.executor(), connection->call("", "Browser.close", json::object()),
                                     boost::asio::use_future);
  json request = peer.read_message();
  EXPECT_EQ(request["method"], "Browser.close");
  peer.answer(request);
  ASSERT_EQ(close.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto closed = close.get();
  EXPECT_TRUE(closed.has_value()) << closed.error();

  // Once shut down for good, even the close is refused, with the reason first given.
  connection->shut_down(devtools::CONNECTION_CLOSED);
  auto after = runtime.block_on(connection->call("", "Browser.close", json::object()));
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), devtools::APPLICATION_CLOSING);
}

TEST(ConnectionShutdown, ASilentBrowserCannotHoldTheShutdownForTheFullCommandTimeOut) {
  Runtime runtime(2);
  Peer peer;
  auto connection = connect_over_pipes(runtime, peer);
  boost::asio::co_spawn(runtime.executor(), drain(connection), boost::asio::detached);
  shutdown_signal(runtime.executor()).request();
  auto close = boost::asio::co_spawn(runtime.executor(), connection->call("", "Browser.close", json::object()),
                                     boost::asio::use_future);
  EXPECT_EQ(peer.read_message()["method"], "Browser.close");  // and never answered
  ASSERT_EQ(close.wait_for(std::chrono::seconds(60)), std::future_status::ready);  // a hang guard
  auto closed = close.get();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), "Browser.close timed out after 5000 ms");
}

TEST(ConnectionShutdown, AConnectionMadeAfterTheShutdownBeganIsInterruptedFromTheStart) {
  Runtime runtime(2);
  shutdown_signal(runtime.executor()).request();
  Peer peer;
  auto connection = connect_over_pipes(runtime, peer);
  EXPECT_TRUE(connection->is_closed());
  auto refused = runtime.block_on(connection->call("", "Target.createTarget", json::object()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), devtools::APPLICATION_CLOSING);
  EXPECT_FALSE(connection->subscribe("", "Page.lifecycleEvent").has_value());
}

// A job's own end (its page is gone) interrupts the connections made for that job only, with the
// end's reason; the browser's close still goes out. The runtime's shutdown ends the rest.
TEST(ConnectionShutdown, AJobsEndInterruptsOnlyTheConnectionsOfThatJob) {
  Runtime runtime(2);
  auto& shutdown = shutdown_signal(runtime.executor());
  auto ended_job = std::make_shared<EndSignal>(shutdown.ending());
  auto other_job = std::make_shared<EndSignal>(shutdown.ending());
  Peer ended_peer;
  Peer other_peer;
  auto ended = connect_over_pipes(with_end_signal(runtime.executor(), ended_job), ended_peer);
  auto other = connect_over_pipes(with_end_signal(runtime.executor(), other_job), other_peer);
  boost::asio::co_spawn(runtime.executor(), drain(ended), boost::asio::detached);
  boost::asio::co_spawn(runtime.executor(), drain(other), boost::asio::detached);

  auto ended_call = boost::asio::co_spawn(runtime.executor(), tracked_call(ended, "Runtime.evaluate", shutdown.track()),
                                          boost::asio::use_future);
  auto other_call = boost::asio::co_spawn(runtime.executor(), tracked_call(other, "Runtime.evaluate", shutdown.track()),
                                          boost::asio::use_future);
  EXPECT_EQ(ended_peer.read_message()["method"], "Runtime.evaluate");
  json other_request = other_peer.read_message();

  ended_job->request("the page that started the job is gone");
  ASSERT_EQ(ended_call.wait_for(std::chrono::seconds(30)), std::future_status::ready);  // a hang guard
  auto failed = ended_call.get();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "the page that started the job is gone");
  EXPECT_TRUE(ended->is_closed());
  auto close = boost::asio::co_spawn(runtime.executor(), ended->call("", "Browser.close", json::object()),
                                     boost::asio::use_future);
  json close_request = ended_peer.read_message();
  EXPECT_EQ(close_request["method"], "Browser.close");
  ended_peer.answer(close_request);
  ASSERT_EQ(close.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(close.get().has_value());

  // The other job's call is still pending and is answered as usual.
  EXPECT_FALSE(other->is_closed());
  EXPECT_EQ(other_call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  other_peer.answer(other_request);
  ASSERT_EQ(other_call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(other_call.get().has_value());

  shutdown.request();
  auto refused = runtime.block_on(other->call("", "Target.createTarget", json::object()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the application is closing");
}

}  // namespace
}  // namespace morvane
