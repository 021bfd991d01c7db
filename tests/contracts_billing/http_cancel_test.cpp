// Aborting a request in flight: the runtime's shutdown, or the end of the job it runs for, ends a
// request to a server that never answers, at once and with the error that names why.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/end_scope.hpp"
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

// The runtime's shutdown, or the end of the job the request runs for (its page is gone), ends a
// request in flight at once, with the error that names why. A job's end leaves another job's
// request alone.
TEST(HttpClientCancel, AShutdownOrTheJobsEndEndsAStalledRequestAtOnce) {
  struct Case {
    const char* name;
    bool shut_down;  // else the job's own end
    std::string error;
  };
  const Case cases[] = {
      {"shutdown", true, "request cancelled: the application is closing"},
      {"job's end", false, "request cancelled: the page that started the job is gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SilentServer server;
    ASSERT_GE(server.listener, 0);
    auto client = http::Client::create();  // the time-outs stay at their minute-long defaults
    auto bystander = http::Client::create();
    ASSERT_TRUE(client.has_value());
    ASSERT_TRUE(bystander.has_value());

    Runtime runtime(2);
    auto& shutdown = shutdown_signal(runtime.executor());
    auto job = std::make_shared<EndSignal>(shutdown.ending());
    auto other_job = std::make_shared<EndSignal>(shutdown.ending());
    auto answer = boost::asio::co_spawn(with_end_signal(runtime.executor(), job),
                                        tracked_get(*client, server.url, shutdown.track()), boost::asio::use_future);
    int connection = server.accept_one();
    ASSERT_GE(connection, 0);
    auto other = boost::asio::co_spawn(with_end_signal(runtime.executor(), other_job),
                                       tracked_get(*bystander, server.url, shutdown.track()), boost::asio::use_future);
    int other_connection = server.accept_one();
    ASSERT_GE(other_connection, 0);
    if (c.shut_down) {
      runtime.shut_down();
    } else {
      job->request("the page that started the job is gone");
    }
    // A generous bound for a hang; without the abort the request would wait for a minute.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto result = answer.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    if (!c.shut_down) {
      // The other job's request is still waiting for its answer; the shutdown ends it.
      EXPECT_EQ(other.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
      runtime.shut_down();
    }
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto other_result = other.get();
    ASSERT_FALSE(other_result.has_value());
    EXPECT_EQ(other_result.error(), "request cancelled: the application is closing");
    close(connection);
    close(other_connection);
  }
}

}  // namespace
}  // namespace morvane
