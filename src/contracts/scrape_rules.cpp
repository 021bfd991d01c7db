#include "contracts/scrape_rules.hpp"

#include <algorithm>
#include <cctype>

#include "http/client.hpp"

namespace morvane {

std::optional<std::string> session_cookie_value(const std::vector<devtools::Cookie>& cookies) {
  for (const auto& cookie : cookies)
    if (cookie.name == SESSION_COOKIE_NAME) return cookie.value;
  return std::nullopt;
}

std::string session_cookie_header(std::string_view session_id) {
  return std::string(SESSION_COOKIE_NAME) + "=" + std::string(session_id);
}

std::optional<std::string> query_of(std::string_view url) {
  auto first = url.find('?');
  if (first == std::string_view::npos) return std::nullopt;
  auto rest = url.substr(first + 1);
  auto next = rest.find('?');
  return std::string(next == std::string_view::npos ? rest : rest.substr(0, next));
}

std::string bypass_url(const PortalSettings& portal, std::string_view query) {
  return portal.origin + std::string(BYPASS_PATH) + std::string(query);
}

namespace {

// Host names compared as the resolver reads them: letter case aside, and a name with its
// closing root dot ("portal.example.") is the same name.
bool same_host(std::string_view a, std::string_view b) {
  if (a.ends_with('.')) a.remove_suffix(1);
  if (b.ends_with('.')) b.remove_suffix(1);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

Result<std::string> billing_url_from_location(const PortalSettings& portal,
                                              const std::optional<std::string>& location) {
  if (!location) return fail("No redirect from bypassloginToBilling");
  for (unsigned char c : *location)
    if (c != '\t' && (c < 32 || c > 126)) return fail("No redirect from bypassloginToBilling");
  std::string url = !location->empty() && location->front() == '/' ? portal.origin + *location : *location;
  // The session cookie goes with the next request: never to another host, nor from https to
  // plain http. Both are judged as the HTTP client reads the address, so that what is checked is
  // where the request would go. An address the client cannot read at all, or one without a host,
  // is handed on: its request fails with the client's own error and sends nothing.
  auto target = http::url_target(url);
  if (!target || target->host.empty()) return url;
  auto home = http::url_target(portal.origin);
  if (!home || !same_host(target->host, home->host) || (home->scheme == "https" && target->scheme == "http"))
    return fail("Billing page request failed: the portal redirected to an address outside " + portal.origin +
                "; the session is not sent there");
  return url;
}

Result<void> check_billing_status(long status) {
  if (status >= 200 && status <= 299) return {};
  const std::string code = "HTTP " + std::to_string(status);
  if (status >= 300 && status <= 399)
    return fail("the portal answered with a redirect (" + code + ") instead of the billing page");
  return fail("the portal answered " + code + " instead of the billing page");
}

}  // namespace morvane
