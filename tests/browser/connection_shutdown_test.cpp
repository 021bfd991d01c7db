// A DevTools connection when the runtime shuts down, against a peer over a pipe pair played by
// the test: waits end at once, only the browser's close still goes out and is answered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "browser/devtools/connection.hpp"
#include "core/shutdown.hpp"

namespace morvane {
namespace {

using devtools::Connection;
using nlohmann::json;

// The peer's ends of the two pipes, and the reading of one NUL-terminated message.
struct Peer {
  int from_client = -1;  // the peer reads what the connection writes
  int to_client = -1;    // the peer writes what the connection reads
  std::string buffer;

  json read_message() {
    for (;;) {
      if (auto end = buffer.find('\0'); end != std::string::npos) {
        json message = json::parse(buffer.substr(0, end));
        buffer.erase(0, end + 1);
        return message;
      }
      char chunk[4096];
      ssize_t got = ::read(from_client, chunk, sizeof chunk);
      if (got <= 0) throw std::runtime_error("the connection closed its end");
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }
  void answer(const json& request) {
    std::string text = json{{"id", request["id"]}, {"result", json::object()}}.dump();
    text.push_back('\0');
    ASSERT_EQ(::write(to_client, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  ~Peer() {
    if (from_client >= 0) ::close(from_client);
    if (to_client >= 0) ::close(to_client);
  }
};

// A connection over two pipes whose other ends `peer` holds. Its command time-out lies far beyond
// any test, so only a shutdown can end a call the peer leaves unanswered.
std::shared_ptr<Connection> connect_over_pipes(Runtime& runtime, Peer& peer) {
  int to_peer[2];
  int from_peer[2];
  if (::pipe2(to_peer, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  if (::pipe2(from_peer, O_CLOEXEC) != 0) {
    ::close(to_peer[0]);
    ::close(to_peer[1]);
    throw std::runtime_error("pipe2 failed");
  }
  peer.from_client = to_peer[0];
  peer.to_client = from_peer[1];
  return std::make_shared<Connection>(runtime.executor(), to_peer[1], from_peer[0], std::chrono::hours(1));
}

Task<void> drain(std::shared_ptr<Connection> connection) {
  while (auto item = co_await connection->read_one()) {
    (void)item;
  }
}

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

}  // namespace
}  // namespace morvane
