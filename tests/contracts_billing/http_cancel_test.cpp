// Aborting a request in flight: the runtime's shutdown ends a request to a server that never
// answers, at once and with the error that names why.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/shutdown.hpp"
#include "http/client.hpp"

namespace morvane {
namespace {

// A listener on a free loopback port that accepts connections and never says a word.
struct SilentServer {
  int listener = -1;
  std::string url;
  SilentServer() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 4);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  }
  // Blocks until the client has connected: its request is then in flight.
  int accept_one() const { return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
  ~SilentServer() { close(listener); }
};

// A request as a command task runs it: the shutdown waits for it to end.
Task<Result<http::Response>> tracked_get(http::Client& client, std::string url, ShutdownSignal::Ticket) {
  co_return co_await client.get(std::move(url), {});
}

TEST(HttpClientCancel, AShutdownEndsAStalledRequestAtOnce) {
  SilentServer server;
  ASSERT_GE(server.listener, 0);
  auto client = http::Client::create();  // the time-outs stay at their minute-long defaults
  ASSERT_TRUE(client.has_value());

  Runtime runtime(2);
  auto answer = boost::asio::co_spawn(
      runtime.executor(), tracked_get(*client, server.url, shutdown_signal(runtime.executor()).track()),
      boost::asio::use_future);
  int connection = server.accept_one();
  ASSERT_GE(connection, 0);
  runtime.shut_down();
  // A generous bound for a hang; without the abort the request would wait for a minute.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto result = answer.get();
  close(connection);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), http::REQUEST_CANCELLED);
}

}  // namespace
}  // namespace morvane
