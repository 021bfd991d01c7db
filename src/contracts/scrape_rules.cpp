#include "contracts/scrape_rules.hpp"

#include <algorithm>
#include <cctype>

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

// Whether `url` is an absolute address on `origin` (scheme, host and port alike; letter case aside).
bool on_origin(std::string_view origin, std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const auto authority_end = url.find_first_of("/?#", scheme_end + 3);
  const auto head = url.substr(0, authority_end);
  return head.size() == origin.size() &&
         std::equal(head.begin(), head.end(), origin.begin(), [](unsigned char a, unsigned char b) {
           return std::tolower(a) == std::tolower(b);
         });
}

}  // namespace

Result<std::string> billing_url_from_location(const PortalSettings& portal,
                                              const std::optional<std::string>& location) {
  if (!location) return fail("No redirect from bypassloginToBilling");
  for (unsigned char c : *location)
    if (c != '\t' && (c < 32 || c > 126)) return fail("No redirect from bypassloginToBilling");
  if (!location->empty() && location->front() == '/') return portal.origin + *location;
  // The session cookie goes with the next request: it may only go back to the portal itself.
  if (!on_origin(portal.origin, *location))
    return fail("Billing page request failed: the portal redirected to an address outside " + portal.origin +
                "; the session is not sent there");
  return *location;
}

Result<void> check_billing_status(long status) {
  if (status >= 200 && status <= 299) return {};
  const std::string code = "HTTP " + std::to_string(status);
  if (status >= 300 && status <= 399)
    return fail("the portal answered with a redirect (" + code + ") instead of the billing page");
  return fail("the portal answered " + code + " instead of the billing page");
}

}  // namespace morvane
