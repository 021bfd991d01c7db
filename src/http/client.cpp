#include "http/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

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

// Transfers block in libcurl; they run here so that the runtime's workers stay free.
boost::asio::thread_pool& transfer_pool() {
  static boost::asio::thread_pool pool(2);
  return pool;
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  Response response;
  bool head_complete = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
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
    if (transfer.response.status >= 200) transfer.head_complete = true;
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
  transfer.response.body.append(data, size * count);
  return size * count;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

struct Client::Impl {
  ClientOptions options;
  CURL* easy = nullptr;
  std::mutex lock;  // one transfer at a time on the handle

  ~Impl() {
    if (easy) curl_easy_cleanup(easy);
  }

  Result<Response> perform(const std::string& method, const std::string& url,
                           const std::vector<Header>& headers, const std::optional<std::string>& body) {
    std::lock_guard guard(lock);

    // The URL is checked first: libcurl would otherwise guess a scheme for a bare name.
    CURLU* parsed = curl_url();
    if (!parsed) return fail("out of memory");
    struct UrlGuard {
      CURLU* u;
      ~UrlGuard() { curl_url_cleanup(u); }
    } url_guard{parsed};
    if (CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
      return fail(std::string("invalid URL: ") + curl_url_strerror(rc));
    char* scheme = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme)
      return fail("invalid URL: no scheme");
    std::string scheme_text(scheme);
    curl_free(scheme);
    if (scheme_text != "http" && scheme_text != "https")
      return fail("unsupported protocol: " + scheme_text);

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
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_reset(easy);  // keeps the connection cache
    curl_easy_setopt(easy, CURLOPT_CURLU, parsed);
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

    CURLcode code = curl_easy_perform(easy);
    curl_easy_setopt(easy, CURLOPT_CURLU, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    if (code == CURLE_OK) return std::move(transfer.response);
    std::string text = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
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
  if (!impl->easy) return fail("cannot create a libcurl handle");
  return Client(std::move(impl));
}

Client::Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Task<Result<Response>> Client::get(std::string url, std::vector<Header> headers) {
  return perform("GET", std::move(url), std::move(headers), std::nullopt);
}

Task<Result<Response>> Client::post(std::string url, std::vector<Header> headers, std::string body) {
  return perform("POST", std::move(url), std::move(headers), std::move(body));
}

namespace {

// A plain coroutine rather than a capturing lambda: the transfer's texts live in its own frame.
Task<Result<Response>> run_transfer(std::shared_ptr<Client::Impl> impl, std::string method, std::string url,
                                    std::vector<Header> headers, std::optional<std::string> body) {
  co_return impl->perform(method, url, headers, body);
}

}  // namespace

Task<Result<Response>> Client::perform(std::string method, std::string url, std::vector<Header> headers,
                                       std::optional<std::string> body) {
  if (!impl_) co_return fail("HTTP client is not usable");
  co_return co_await boost::asio::co_spawn(
      transfer_pool().get_executor(),
      run_transfer(impl_, std::move(method), std::move(url), std::move(headers), std::move(body)),
      boost::asio::use_awaitable);
}

}  // namespace morvane::http
