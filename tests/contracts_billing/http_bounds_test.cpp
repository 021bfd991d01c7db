// The HTTP client against a hostile server on a loopback socket: answers that never end, that
// declare a huge body, whose head never ends, or that trickle. Every one ends with an error that
// names the bound, or as a time-out; a body that is not wanted never holds the request.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "http/client.hpp"
#include "http/decode.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

// Writes `data` whole; false once the client has hung up (or the server is told to stop).
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// A server on a free loopback port that answers every connection, one after the other, with
// `answer(fd, stopping)` once the request's head is in. An answer writes until the client hangs
// up or `stopping` is set.
class HostileServer {
 public:
  using Answer = std::function<void(int fd, const std::atomic<bool>& stopping)>;

  explicit HostileServer(Answer answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0)
      throw std::runtime_error("cannot listen on the loopback");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/page.aspx";
    thread_ = std::thread([this] { serve(); });
  }
  ~HostileServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
    thread_.join();
    ::close(listener_);
  }
  const std::string& url() const { return url_; }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stopping_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ++connections_;
      std::string request;
      char chunk[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        request.append(chunk, static_cast<std::size_t>(got));
      }
      answer_(fd, stopping_);
      ::close(fd);
    }
  }

  Answer answer_;
  int listener_ = -1;
  std::string url_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

const std::string FILLER(64 * 1024, 'x');

// The head, then the filler until the client hangs up.
HostileServer::Answer endless_body(std::string head) {
  return [head](int fd, const std::atomic<bool>& stopping) {
    if (!send_all(fd, head)) return;
    while (!stopping && send_all(fd, FILLER)) {
    }
  };
}

// `head`, then one byte of `byte` every `pause` until the client hangs up.
HostileServer::Answer trickle(std::string head, char byte, std::chrono::milliseconds pause) {
  return [head, byte, pause](int fd, const std::atomic<bool>& stopping) {
    if (!send_all(fd, head)) return;
    while (!stopping) {
      std::this_thread::sleep_for(pause);
      if (!send_all(fd, std::string_view(&byte, 1))) return;
    }
  };
}

// Header lines without end after the status line.
HostileServer::Answer endless_head(std::size_t line_length) {
  return [line_length](int fd, const std::atomic<bool>& stopping) {
    if (!send_all(fd, "HTTP/1.1 302 Found\r\nLocation: /next.aspx\r\n")) return;
    const std::string line = "X-Filler: " + std::string(line_length, 'y') + "\r\n";
    while (!stopping && send_all(fd, line)) {
    }
  };
}

// An answer whose whole body of `size` bytes is declared and sent.
HostileServer::Answer sized_body(std::size_t size) {
  return [size](int fd, const std::atomic<bool>&) {
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, 'b'));
  };
}

const std::string OPEN_HEAD = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
const std::string REDIRECT_HEAD =
    "HTTP/1.1 302 Found\r\nLocation: /BillingSurvey/frmBillingSurvey.aspx?a=1\r\nConnection: close\r\n\r\n";

class HttpBoundsTest : public ::testing::Test {
 protected:
  Runtime runtime{2};

  Result<http::Response> get(const http::ClientOptions& options, const std::string& url) {
    auto client = http::Client::create(options);
    if (!client) return fail(client.error());
    return runtime.block_on(client->get(url, {}));
  }
  Result<http::Response> post(const http::ClientOptions& options, const std::string& url) {
    auto client = http::Client::create(options);
    if (!client) return fail(client.error());
    return runtime.block_on(client->post(url, {{"Content-Type", "application/x-www-form-urlencoded"}}, "a=1"));
  }
  Result<http::Response> get_head(const http::ClientOptions& options, const std::string& url) {
    auto client = http::Client::create(options);
    if (!client) return fail(client.error());
    return runtime.block_on(client->get_head(url, {}));
  }
};

bool names_a_time_out(const std::string& error) {
  return error.find("timed out") != std::string::npos || error.find("too slow") != std::string::npos;
}

// A body past the bound ends the request once the head is in: the head is kept and the body's
// error names the bound, whether the body goes on without end or declares its size up front.
TEST_F(HttpBoundsTest, ABodyPastTheBoundEndsTheRequestWithAnErrorNamingIt) {
  struct Case {
    const char* what;
    std::size_t limit;
    HostileServer::Answer answer;
    std::string error;
  };
  const Case cases[] = {
      {"endless, default bound", http::MAX_BODY_BYTES, endless_body(OPEN_HEAD),
       "the portal's answer is larger than 64 MiB"},
      {"endless, small bound", 1 << 20, endless_body(OPEN_HEAD), "the portal's answer is larger than 1 MiB"},
      {"chunked without end", 1 << 20,
       [](int fd, const std::atomic<bool>& stopping) {
         if (!send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
         const std::string chunk = "10000\r\n" + FILLER + "\r\n";
         while (!stopping && send_all(fd, chunk)) {
         }
       },
       "the portal's answer is larger than 1 MiB"},
      {"2 GiB declared", http::MAX_BODY_BYTES, endless_body("HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n"),
       "the portal's answer is larger than 64 MiB"},
      {"one byte over, declared", 1000, sized_body(1001), "the portal's answer is larger than 1000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostileServer server(c.answer);
    http::ClientOptions options;
    options.max_body_bytes = c.limit;
    for (bool posted : {false, true}) {
      auto answer = posted ? post(options, server.url()) : get(options, server.url());
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(answer->status, 200);
      ASSERT_TRUE(answer->body_error.has_value());
      EXPECT_EQ(*answer->body_error, c.error);
      EXPECT_LE(answer->body.size(), c.limit);
      auto text = http::read_text(*answer);
      ASSERT_FALSE(text.has_value());
      EXPECT_EQ(text.error(), c.error);
    }
  }
}

TEST_F(HttpBoundsTest, ABodyOfExactlyTheBoundIsRead) {
  http::ClientOptions options;
  options.max_body_bytes = 1000;
  for (std::size_t size : {std::size_t{0}, std::size_t{999}, std::size_t{1000}}) {
    SCOPED_TRACE(size);
    HostileServer server(sized_body(size));
    auto answer = get(options, server.url());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_FALSE(answer->body_error.has_value()) << *answer->body_error;
    EXPECT_EQ(answer->body, std::string(size, 'b'));
  }
}

// A declared size past the bound is refused before a byte of the body is kept.
TEST_F(HttpBoundsTest, AHugeDeclaredBodyIsRefusedBeforeItIsRead) {
  HostileServer server(endless_body("HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n"));
  auto answer = get({}, server.url());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->body_error, "the portal's answer is larger than 64 MiB");
  EXPECT_TRUE(answer->body.empty()) << answer->body.size();
}

TEST_F(HttpBoundsTest, AHeadWithoutEndFailsTheRequestWithAnErrorNamingTheBound) {
  struct Case {
    const char* what;
    std::size_t limit;
    std::size_t line_length;
    std::string error;
  };
  const Case cases[] = {
      {"default bound, short lines", http::MAX_HEAD_BYTES, 200, "the portal's answer head is larger than 256 KiB"},
      {"small bound", 4096, 100, "the portal's answer head is larger than 4 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostileServer server(endless_head(c.line_length));
    http::ClientOptions options;
    options.max_head_bytes = c.limit;
    for (int request = 0; request < 2; ++request) {
      auto answer = request == 0 ? get(options, server.url()) : get_head(options, server.url());
      ASSERT_FALSE(answer.has_value()) << answer->status;
      EXPECT_EQ(answer.error(), c.error);
    }
  }
}

// One head line longer than libcurl keeps fails the request too, before the head's bound.
TEST_F(HttpBoundsTest, OneEndlessHeadLineFailsTheRequest) {
  for (const std::string start : {"HTTP/1.1 200 OK\r\nX-Long: ", "HTTP/1.1 200 "}) {
    SCOPED_TRACE(start);
    HostileServer server([start](int fd, const std::atomic<bool>& stopping) {
      if (!send_all(fd, start)) return;
      while (!stopping && send_all(fd, FILLER)) {
      }
    });
    auto answer = get({}, server.url());
    ASSERT_FALSE(answer.has_value()) << answer->status;
    EXPECT_EQ(answer.error(), "the portal's answer head holds a line larger than 100 KiB");
  }
}

// A trickling answer ends as a time-out: after the head, as the body's error; before the head's
// end, as the request's error.
TEST_F(HttpBoundsTest, ATricklingAnswerEndsAsATimeOut) {
  struct Case {
    const char* what;
    HostileServer::Answer answer;
    bool head_in;
    std::chrono::milliseconds stall;
    std::chrono::milliseconds total;
  };
  const Case cases[] = {
      {"body, too slow", trickle(OPEN_HEAD, ' ', 1500ms), true, 1000ms, 60'000ms},
      {"body, moving until the total bound", trickle(OPEN_HEAD, ' ', 50ms), true, 60'000ms, 1500ms},
      {"head, too slow", trickle("HTTP/1.1 200 OK\r\nX-Trickle: ", 'z', 1500ms), false, 1000ms, 60'000ms},
      {"head, moving until the total bound", trickle("HTTP/1.1 200 OK\r\nX-Trickle: ", 'z', 50ms), false, 60'000ms,
       1500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostileServer server(c.answer);
    http::ClientOptions options;
    options.stall_timeout = c.stall;
    options.total_timeout = c.total;
    auto answer = get(options, server.url());
    if (c.head_in) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      ASSERT_TRUE(answer->body_error.has_value());
      EXPECT_TRUE(names_a_time_out(*answer->body_error)) << *answer->body_error;
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_TRUE(names_a_time_out(answer.error())) << answer.error();
    }
  }
}

// A GET whose body is not wanted ends with its head, whatever the body does; the head is whole.
TEST_F(HttpBoundsTest, AnUnwantedBodyNeverHoldsTheRequest) {
  struct Case {
    const char* what;
    HostileServer::Answer answer;
  };
  const Case cases[] = {
      {"endless", endless_body(REDIRECT_HEAD)},
      {"2 GiB declared",
       endless_body("HTTP/1.1 302 Found\r\nLocation: /BillingSurvey/frmBillingSurvey.aspx?a=1\r\n"
                    "Content-Length: 2147483648\r\n\r\n")},
      {"trickling", trickle(REDIRECT_HEAD, ' ', 1000ms)},
      {"past the allowance in one go",
       [](int fd, const std::atomic<bool>&) {
         send_all(fd, "HTTP/1.1 302 Found\r\nLocation: /BillingSurvey/frmBillingSurvey.aspx?a=1\r\nContent-Length: " +
                          std::to_string(4 * http::UNWANTED_BODY_BYTES) + "\r\n\r\n" +
                          std::string(4 * http::UNWANTED_BODY_BYTES, 'b'));
       }},
      {"small and whole", [](int fd, const std::atomic<bool>&) {
         send_all(fd, "HTTP/1.1 302 Found\r\nLocation: /BillingSurvey/frmBillingSurvey.aspx?a=1\r\n"
                      "Content-Length: 5\r\n\r\nhello");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostileServer server(c.answer);
    // The time-outs lie beyond any test: only the end of the head may end these requests.
    http::ClientOptions options;
    options.stall_timeout = std::chrono::hours(1);
    options.total_timeout = std::chrono::hours(1);
    auto answer = get_head(options, server.url());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(answer->header("location"), "/BillingSurvey/frmBillingSurvey.aspx?a=1");
    EXPECT_TRUE(answer->body.empty());
    EXPECT_FALSE(answer->body_error.has_value());
  }
}

// After a cut-short unwanted body the same client serves the next request.
TEST_F(HttpBoundsTest, TheClientServesTheNextRequestAfterAnUnwantedBody) {
  HostileServer bypass(endless_body(REDIRECT_HEAD));
  HostileServer page(sized_body(300));
  auto client = http::Client::create();
  ASSERT_TRUE(client.has_value());
  auto head = runtime.block_on(client->get_head(bypass.url(), {}));
  ASSERT_TRUE(head.has_value()) << head.error();
  auto again = runtime.block_on(client->get_head(bypass.url(), {}));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(bypass.connections(), 2);  // the cut connection was not reused
  auto whole = runtime.block_on(client->get(page.url(), {}));
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(whole->body, std::string(300, 'b'));
}

}  // namespace
}  // namespace morvane
