// A DevTools connection whose peer writes a message without end, against a peer over a pipe pair
// played by the test: past the bound the connection ends, every user is told why, and nothing
// more is read.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "browser/devtools/connection.hpp"
#include "pipe_peer.hpp"

namespace morvane {
namespace {

using devtools::Connection;
using nlohmann::json;
using testing::connect_over_pipes;
using testing::drain;
using testing::Peer;

class ConnectionLimit : public ::testing::Test {
 protected:
  // The peer's writes fail once the connection has closed its end; they must not end the test.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  Runtime runtime{2};
};

TEST_F(ConnectionLimit, AMessageWithoutEndClosesTheConnectionAndFailsEveryUser) {
  struct Case {
    std::size_t limit;
    std::string error;
  };
  const Case cases[] = {
      {devtools::MAX_MESSAGE_BYTES,
       "Chrome sent a DevTools message larger than 64 MiB; the connection was closed"},
      {std::size_t{1} << 20, "Chrome sent a DevTools message larger than 1 MiB; the connection was closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    Peer peer;
    auto connection = connect_over_pipes(runtime, peer, c.limit);
    auto drained = boost::asio::co_spawn(runtime.executor(), drain(connection), boost::asio::use_future);
    auto events = connection->subscribe("", "Page.javascriptDialogOpening");
    ASSERT_TRUE(events.has_value());
    auto pending = boost::asio::co_spawn(runtime.executor(), connection->call("", "Runtime.evaluate", json::object()),
                                         boost::asio::use_future);
    EXPECT_EQ(peer.read_message()["method"], "Runtime.evaluate");  // sent; answered by no end

    // An event that never ends, as Chrome gone wrong would write it, until the connection stops
    // taking it.
    std::promise<std::size_t> written_total;
    auto written = written_total.get_future();
    std::thread writer([&peer, &written_total] {
      std::size_t total = 0;
      const std::string start = R"({"method":"Page.javascriptDialogOpening","params":{"message":")";
      const std::string filler(1 << 16, 'x');
      if (peer.write_raw(start)) {
        total = start.size();
        while (peer.write_raw(filler)) total += filler.size();
      }
      written_total.set_value(total);
    });
    struct Join {
      std::thread& thread;
      ~Join() { thread.join(); }
    } join{writer};

    ASSERT_EQ(pending.wait_for(std::chrono::seconds(120)), std::future_status::ready);  // a hang guard
    auto failed = pending.get();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_TRUE(connection->is_closed());
    // The reading task ends once the connection has ended every user: subscriptions too.
    ASSERT_EQ(drained.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE((*events)->closed());
    auto later = runtime.block_on(connection->call("", "Target.createTarget", json::object()));
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error(), c.error);

    // The connection closed its end: the writer was stopped, having got through no more than the
    // bound and what the pipe holds.
    ASSERT_EQ(written.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const std::size_t total = written.get();
    EXPECT_GE(total, c.limit);
    EXPECT_LE(total, c.limit + (std::size_t{2} << 20));
  }
}

// The bound counts the message without its NUL: a message of exactly the bound is read, one byte
// more ends the connection.
TEST_F(ConnectionLimit, AMessageOfExactlyTheBoundIsRead) {
  constexpr std::size_t limit = 4096;
  // An answer to `id` padded to `size` bytes.
  auto answer_of_size = [](const json& id, std::size_t size) {
    std::string text = json{{"id", id}, {"result", {{"pad", ""}}}}.dump();
    text.insert(text.find("\"\"") + 1, std::string(size - text.size(), 'p'));
    return text;
  };
  Peer peer;
  auto connection = connect_over_pipes(runtime, peer, limit);
  auto drained = boost::asio::co_spawn(runtime.executor(), drain(connection), boost::asio::use_future);

  auto first = boost::asio::co_spawn(runtime.executor(), connection->call("", "Runtime.evaluate", json::object()),
                                     boost::asio::use_future);
  const json request = peer.read_message();
  const std::string exact = answer_of_size(request["id"], limit);
  ASSERT_EQ(exact.size(), limit);
  ASSERT_TRUE(peer.write_raw(exact + '\0'));
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto read = first.get();
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, json::parse(exact)["result"]);
  EXPECT_FALSE(connection->is_closed());

  auto second = boost::asio::co_spawn(runtime.executor(), connection->call("", "Runtime.evaluate", json::object()),
                                      boost::asio::use_future);
  const json next = peer.read_message();
  ASSERT_TRUE(peer.write_raw(answer_of_size(next["id"], limit + 1) + '\0'));
  ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto over = second.get();
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "Chrome sent a DevTools message larger than 4096 bytes; the connection was closed");
  ASSERT_EQ(drained.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace morvane
