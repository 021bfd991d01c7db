#include "http/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/end_scope.hpp"

namespace morvane::http {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_ows(std::string_view s) {
  auto is_ows = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return s;
}

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// How often a transfer looks at the shutdown signal while nothing else wakes it.
constexpr int STOP_POLL_MS = 100;

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One request's answer as it arrives, and the bounds it is held to.
struct Transfer {
  CURL* easy = nullptr;
  std::size_t max_head = MAX_HEAD_BYTES;
  std::size_t max_body = MAX_BODY_BYTES;
  bool body_wanted = true;

  Response response;
  bool head_complete = false;
  std::size_t head_bytes = 0;
  std::size_t unwanted_bytes = 0;
  std::optional<std::string> over_limit;  // the bound the answer went past, as the error names it
};

std::string body_too_large(std::size_t limit) { return "the portal's answer is larger than " + size_text(limit); }

// An answer that has no body whatever its Content-Length says.
bool bodiless_status(long status) { return status == 204 || status == 304; }

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  // Counted over interim answers too: an endless run of them is as endless as one long head.
  transfer.head_bytes += length;
  if (transfer.head_bytes > transfer.max_head) {
    transfer.over_limit = "the portal's answer head is larger than " + size_text(transfer.max_head);
    return 0;
  }
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) answer came before, or this is the first.
    transfer.response.headers.clear();
    transfer.head_complete = false;
    auto space = line.find(' ');
    long status = 0;
    if (space != std::string_view::npos) {
      for (size_t i = space + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
        status = status * 10 + (line[i] - '0');
    }
    transfer.response.status = status;
    return length;
  }
  if (trim_ows(line).empty()) {
    if (transfer.response.status < 200) return length;
    transfer.head_complete = true;
    // A body declared too large is refused before a byte of it is read.
    curl_off_t declared = -1;
    if (transfer.body_wanted && !bodiless_status(transfer.response.status) &&
        curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
        declared > 0 && static_cast<std::uint64_t>(declared) > transfer.max_body) {
      transfer.over_limit = body_too_large(transfer.max_body);
      return 0;
    }
    return length;
  }
  auto& headers = transfer.response.headers;
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    headers.back().second += ' ';
    headers.back().second += trim_ows(line);  // an obsolete folded continuation line
    return length;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                       std::string(trim_ows(line.substr(colon + 1))));
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!transfer.body_wanted) {
    // Dropped; past the allowance the transfer ends here, which its caller takes as done.
    transfer.unwanted_bytes += length;
    return transfer.unwanted_bytes > UNWANTED_BODY_BYTES ? 0 : length;
  }
  auto& body = transfer.response.body;
  if (length > transfer.max_body - body.size()) {
    transfer.over_limit = body_too_large(transfer.max_body);
    return 0;
  }
  // Grown by doubling, but never reserved past the bound.
  if (body.capacity() - body.size() < length)
    body.reserve(std::min(transfer.max_body, std::max(body.size() + length, 2 * body.capacity())));
  body.append(data, length);
  return length;
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The one reading of a URL that both a request and url_target() use, so that the host judged is
// the host connected to.
Result<UrlHandle> parse_url(const std::string& url) {
  UrlHandle parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return fail("out of memory");
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return fail(std::string("invalid URL: ") + curl_url_strerror(rc));
  return parsed;
}

std::optional<std::string> url_part(CURLU* parsed, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(parsed, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

Result<UrlTarget> url_target(const std::string& url) {
  auto parsed = parse_url(url);
  if (!parsed) return fail(parsed.error());
  auto scheme = url_part(parsed->get(), CURLUPART_SCHEME);
  if (!scheme) return fail("invalid URL: no scheme");
  return UrlTarget{std::move(*scheme), url_part(parsed->get(), CURLUPART_HOST).value_or("")};
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t KiB = 1024;
  constexpr std::size_t MiB = 1024 * KiB;
  if (bytes >= MiB && bytes % MiB == 0) return std::to_string(bytes / MiB) + " MiB";
  if (bytes >= KiB && bytes % KiB == 0) return std::to_string(bytes / KiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

struct Client::Impl {
  ClientOptions options;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;  // drives `easy`, so that a wait inside a transfer can be woken
  std::mutex lock;         // one transfer at a time on the handle

  ~Impl() {
    if (multi) curl_multi_cleanup(multi);
    if (easy) curl_easy_cleanup(easy);
  }

  // Why the transfer must end now, if it must: the work it was made for has ended (the runtime
  // shuts down, or the job's page is gone).
  static std::optional<std::string> abort_reason(const EndSignal& signal) {
    if (signal.requested()) return cancelled_request(signal.reason());
    return std::nullopt;
  }

  // Runs the transfer to its end or until abort_reason() answers; the code, or the reason. A
  // transfer whose body is not wanted counts as done once its head is in and what came with it
  // is handled: the rest is not waited for.
  std::variant<CURLcode, std::string> run_transfer(const EndSignal& signal, const Transfer& transfer) {
    if (auto reason = abort_reason(signal)) return *reason;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
    std::variant<CURLcode, std::string> outcome = CURLE_OK;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        outcome = CURLE_FAILED_INIT;
        break;
      }
      bool done = false;
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          outcome = message->data.result;
          done = true;
        }
      }
      if (done || (!transfer.body_wanted && transfer.head_complete)) break;
      if (auto reason = abort_reason(signal)) {
        outcome = *reason;
        break;
      }
      curl_multi_poll(multi, nullptr, 0, STOP_POLL_MS, nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    return outcome;
  }

  Result<Response> perform(const std::string& method, const std::string& url, const std::vector<Header>& headers,
                           const std::optional<std::string>& body, bool body_wanted, const EndSignal& signal) {
    std::lock_guard guard(lock);

    // The URL is checked first: libcurl would otherwise guess a scheme for a bare name.
    auto parsed = parse_url(url);
    if (!parsed) return fail(parsed.error());
    auto scheme = url_part(parsed->get(), CURLUPART_SCHEME);
    if (!scheme) return fail("invalid URL: no scheme");
    if (*scheme != "http" && *scheme != "https") return fail("unsupported protocol: " + *scheme);

    curl_slist* list = nullptr;
    struct ListGuard {
      curl_slist** l;
      ~ListGuard() { curl_slist_free_all(*l); }
    } list_guard{&list};
    for (const auto& [name, value] : headers) {
      if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
        return fail("invalid header name: " + name);
      if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return fail("invalid value of header " + name);
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      curl_slist* next = curl_slist_append(list, line.c_str());
      if (!next) return fail("out of memory");
      list = next;
    }
    // No "Expect: 100-continue" round trip before a body.
    if (body) {
      curl_slist* next = curl_slist_append(list, "Expect:");
      if (!next) return fail("out of memory");
      list = next;
    }

    Transfer transfer;
    transfer.easy = easy;
    transfer.max_head = options.max_head_bytes;
    transfer.max_body = options.max_body_bytes;
    transfer.body_wanted = body_wanted;
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_reset(easy);  // keeps the connection cache
    curl_easy_setopt(easy, CURLOPT_CURLU, parsed->get());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>((options.stall_timeout.count() + 999) / 1000)));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    if (method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body ? body->data() : "");
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }

    auto outcome = run_transfer(signal, transfer);
    curl_easy_setopt(easy, CURLOPT_CURLU, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    // An aborted request is an error however far it got: a part of an answer is not an answer.
    if (auto* reason = std::get_if<std::string>(&outcome)) return fail(std::move(*reason));
    const CURLcode code = std::get<CURLcode>(outcome);
    // With the head in, an unwanted body's end (or its cut) does not matter.
    if (code == CURLE_OK || (!body_wanted && transfer.head_complete)) return std::move(transfer.response);
    std::string text = transfer.over_limit ? *transfer.over_limit
                       // libcurl holds one head line at most CURL_MAX_HTTP_HEADER long, and
                       // reports a longer one as lack of memory.
                       : code == CURLE_OUT_OF_MEMORY && !transfer.head_complete
                           ? "the portal's answer head holds a line larger than " + size_text(CURL_MAX_HTTP_HEADER)
                       : error_buffer[0] ? std::string(error_buffer)
                                         : std::string(curl_easy_strerror(code));
    if (transfer.head_complete) {
      transfer.response.body_error = std::move(text);
      return std::move(transfer.response);
    }
    return fail(std::move(text));
  }
};

Result<Client> Client::create(ClientOptions options) {
  global_init_once();
  auto impl = std::make_shared<Impl>();
  impl->options = options;
  impl->easy = curl_easy_init();
  impl->multi = curl_multi_init();
  if (!impl->easy || !impl->multi) return fail("cannot create a libcurl handle");
  return Client(std::move(impl));
}

Client::Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Task<Result<Response>> Client::get(std::string url, std::vector<Header> headers) {
  return perform("GET", std::move(url), std::move(headers), std::nullopt, true);
}

Task<Result<Response>> Client::post(std::string url, std::vector<Header> headers, std::string body) {
  return perform("POST", std::move(url), std::move(headers), std::move(body), true);
}

Task<Result<Response>> Client::get_head(std::string url, std::vector<Header> headers) {
  return perform("GET", std::move(url), std::move(headers), std::nullopt, false);
}

namespace {

// What a transfer's thread hands back to the task that awaits it.
struct Handover {
  explicit Handover(Executor executor) : done(executor, 1) {}
  Result<Response> answer = fail("no answer");
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
};

// Joins the transfer's thread however the awaiting frame ends.
struct Joined {
  std::thread thread;
  ~Joined() {
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

Task<Result<Response>> Client::perform(std::string method, std::string url, std::vector<Header> headers,
                                       std::optional<std::string> body, bool body_wanted) {
  if (!impl_) co_return fail("HTTP client is not usable");
  auto impl = impl_;
  const auto executor = co_await boost::asio::this_coro::executor;
  // The signal outlives this frame's wait: the thread is joined before the frame goes on.
  auto& signal = end_signal_of(executor);
  auto on_end = signal.on_end([impl](const std::string&) { curl_multi_wakeup(impl->multi); });
  auto handover = std::make_shared<Handover>(executor);
  Joined worker;
  worker.thread = std::thread([impl, handover, signal = &signal, method = std::move(method), url = std::move(url),
                               headers = std::move(headers), body = std::move(body), body_wanted] {
    handover->answer = impl->perform(method, url, headers, body, body_wanted, *signal);
    handover->done.try_send(boost::system::error_code{});
  });
  (void)co_await handover->done.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  worker.thread.join();  // the answer was written before the send: it is complete
  co_return std::move(handover->answer);
}

}  // namespace morvane::http
