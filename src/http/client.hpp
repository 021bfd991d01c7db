#pragma once
// The HTTP client of the requests the program sends outside the browser. One client serves one
// run: it keeps its connections for reuse, follows no redirect, keeps no cookies, verifies TLS,
// and speaks HTTP and HTTPS only. Each transfer runs on a thread of its own, joined before the
// awaiting task goes on, so that task holds no runtime worker while a portal is slow. A transfer
// in flight is aborted within a fraction of a second when the work it runs for ends (the runtime
// shuts down, or the job's page is gone: core/end_scope.hpp); nothing else cuts it short but its
// time-outs (a user's stop waits for the answer in flight).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace morvane::http {

// The error of a request aborted because the work it was made for has ended, for `reason`.
inline std::string cancelled_request(std::string_view reason) { return "request cancelled: " + std::string(reason); }
// The error of a request aborted because the runtime is shutting down.
inline constexpr const char* REQUEST_CANCELLED = "request cancelled: the application is closing";

using Header = std::pair<std::string, std::string>;

// The largest answer body kept: a billing page or a report page of the portal is a few hundred
// KiB at most, so only a broken or hostile portal comes near it.
inline constexpr std::size_t MAX_BODY_BYTES = std::size_t{64} << 20;
// The largest answer head (status lines and header lines together); a real one is a few KiB.
inline constexpr std::size_t MAX_HEAD_BYTES = std::size_t{256} << 10;
// How much of a body that is not wanted (Client::get_head) may come along with the head.
inline constexpr std::size_t UNWANTED_BODY_BYTES = std::size_t{16} << 10;

// Bounds on one request. A portal that never answers, stops sending midway or never stops
// sending must not hold a job forever nor fill the memory; a slow but moving transfer is let
// through up to the total bound.
struct ClientOptions {
  std::chrono::milliseconds connect_timeout{20'000};
  // The transfer is given up when fewer than 1 byte per second arrive for this long.
  std::chrono::milliseconds stall_timeout{60'000};
  std::chrono::milliseconds total_timeout{300'000};
  // Past these the request ends with an error that names the bound.
  std::size_t max_body_bytes = MAX_BODY_BYTES;
  std::size_t max_head_bytes = MAX_HEAD_BYTES;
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

// What a URL names as the client reads it (libcurl's URL parser, as for a request): the scheme in
// lower case and the host it would connect to, percent-decoding and the numeric forms of IPv4
// and IPv6 addresses applied; an IPv6 host keeps its brackets. The host is empty for a URL
// without one ("file:///x"). An error for what the client would refuse as an invalid URL.
struct UrlTarget {
  std::string scheme;
  std::string host;
};
Result<UrlTarget> url_target(const std::string& url);

// "64 MiB", "256 KiB" or "100 bytes": a bound as the error texts name it.
std::string size_text(std::size_t bytes);

class Client {
 public:
  // "HTTP client error: ..." texts are the caller's; this answers the bare reason.
  static Result<Client> create(ClientOptions options = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // A failure to send the request or to receive the answer's head (no connection, TLS, an
  // invalid URL or header value, a head past max_head_bytes) is an error; a failure while the
  // body arrives (a time-out, a hang-up, a body past max_body_bytes) is reported in
  // Response::body_error. The status code is never judged. Requests on one client run one at
  // a time. A shutdown gives REQUEST_CANCELLED, and the end of the job it runs for
  // cancelled_request() with the end's reason, also to a request begun after it.
  Task<Result<Response>> get(std::string url, std::vector<Header> headers);
  Task<Result<Response>> post(std::string url, std::vector<Header> headers, std::string body);
  // A GET whose answer body is not wanted: the request ends as soon as the head is in, so an
  // endless, huge or trickling body cannot hold it. What came of the body together with the head
  // (at most UNWANTED_BODY_BYTES) is dropped: `body` is empty and `body_error` unset.
  Task<Result<Response>> get_head(std::string url, std::vector<Header> headers);

  struct Impl;

 private:
  explicit Client(std::shared_ptr<Impl> impl);
  Task<Result<Response>> perform(std::string method, std::string url, std::vector<Header> headers,
                                 std::optional<std::string> body, bool body_wanted);
  std::shared_ptr<Impl> impl_;
};

}  // namespace morvane::http
