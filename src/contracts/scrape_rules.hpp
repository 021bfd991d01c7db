#pragma once
// The rules by which the contract fetch goes from the browser's signed-in session to its own
// requests: the session cookie, the query of the address reached after login, the bypass
// address and the billing address named by the bypass answer. The billing job takes the
// session cookie by the same rule.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/devtools/page.hpp"
#include "browser/portal_settings.hpp"
#include "core/result.hpp"

namespace morvane {

inline constexpr std::string_view SESSION_COOKIE_NAME = "ASP.NET_SessionId";
inline constexpr std::string_view BYPASS_PATH = "/BillingSurvey/bypassloginToBilling.aspx?";
inline constexpr std::string_view BILLING_PATH = "/BillingSurvey/frmBillingSurvey.aspx";

// The value of the first cookie named exactly "ASP.NET_SessionId" (letter case included),
// in the order given; domain and path play no part.
std::optional<std::string> session_cookie_value(const std::vector<devtools::Cookie>& cookies);

// The Cookie header value the contract fetch sends: "ASP.NET_SessionId=" and the value.
std::string session_cookie_header(std::string_view session_id);

// The part of `url` between its first "?" and the next "?" (or the end), neither decoded nor
// encoded; none when the address holds no "?".
std::optional<std::string> query_of(std::string_view url);

// The origin, "/BillingSurvey/bypassloginToBilling.aspx?" and the query.
std::string bypass_url(const PortalSettings& portal, std::string_view query);

// The billing address from the bypass answer's "location" header: none, or a value with a byte
// other than a tab or visible ASCII (32 to 126), fails with "No redirect from
// bypassloginToBilling"; a value beginning with "/" is put under the origin, any other is taken
// unchanged. An address on another host than the portal's (letter case and a closing root dot
// aside), or one that leaves https for plain http, fails with "Billing page request failed: ", so
// the session cookie never leaves the portal; another port or path on the portal's host is
// followed. An empty or relative value is handed on: its request fails with the client's error.
Result<std::string> billing_url_from_location(const PortalSettings& portal,
                                              const std::optional<std::string>& location);

// The billing answer must be the page itself: an error page or a redirect (to the login page,
// say) holds no contract list, and reading it as an empty one would replace the cached list.
// Any status outside 200 to 299 fails with the reason, to follow "Billing page request failed: ".
Result<void> check_billing_status(long status);

}  // namespace morvane
