#pragma once
// The HTTP client of the requests the program sends outside the browser. One client serves one
// run: it keeps its connections for reuse, follows no redirect, keeps no cookies, verifies TLS,
// and speaks HTTP and HTTPS only. Each transfer runs on a thread of its own, joined before the
// awaiting task goes on, so that task holds no runtime worker while a portal is slow. A transfer
// in flight is aborted within a fraction of a second when the runtime shuts down; nothing else
// cuts it short but its time-outs (a user's stop waits for the answer in flight).
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace morvane::http {

// The error of a request aborted because the runtime is shutting down.
inline constexpr const char* REQUEST_CANCELLED = "request cancelled: the application is closing";

using Header = std::pair<std::string, std::string>;

// Bounds on one request. A portal that never answers, or stops sending midway, must not hold a
// job forever; a slow but moving transfer is let through up to the total bound.
struct ClientOptions {
  std::chrono::milliseconds connect_timeout{20'000};
  // The transfer is given up when fewer than 1 byte per second arrive for this long.
  std::chrono::milliseconds stall_timeout{60'000};
  std::chrono::milliseconds total_timeout{300'000};
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final answer, in arrival order, values trimmed
  std::string body;             // raw bytes
  // Set when the head arrived but reading the body failed; `body` then holds what came.
  std::optional<std::string> body_error;

  // The first header of that name, compared without regard to ASCII letter case.
  std::optional<std::string> header(std::string_view name) const;
};

class Client {
 public:
  // "HTTP client error: ..." texts are the caller's; this answers the bare reason.
  static Result<Client> create(ClientOptions options = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // A failure to send the request or to receive the answer's head (no connection, TLS, an
  // invalid URL or header value) is an error; a failure while the body arrives is reported in
  // Response::body_error. The status code is never judged. Requests on one client run one at
  // a time. A shutdown gives REQUEST_CANCELLED, also to a request begun after it.
  Task<Result<Response>> get(std::string url, std::vector<Header> headers);
  Task<Result<Response>> post(std::string url, std::vector<Header> headers, std::string body);

  struct Impl;

 private:
  explicit Client(std::shared_ptr<Impl> impl);
  Task<Result<Response>> perform(std::string method, std::string url, std::vector<Header> headers,
                                 std::optional<std::string> body);
  std::shared_ptr<Impl> impl_;
};

}  // namespace morvane::http
