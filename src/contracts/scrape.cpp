/*
 * Signs in through the browser, then carries on without it: the address reached after login gives
 * the query, the browser's cookies give the session id, and the program's own HTTP client sends
 * that cookie first to the bypass page and then to the billing page that the bypass answer's
 * location names. The scrape stops at the first error, with a prefix naming the step, and only a
 * 2xx billing answer is read for contract options.
 */
#include "contracts/scrape.hpp"

#include "browser/emit_log.hpp"
#include "browser/login.hpp"
#include "contracts/contract_options.hpp"
#include "contracts/scrape_rules.hpp"
#include "http/client.hpp"
#include "http/decode.hpp"

namespace morvane {

std::string http_client_error(const std::string& error) { return "HTTP client error: " + error; }

Task<Result<std::vector<ContractOption>>> scrape_contract_options(devtools::Page page, AppHandlePtr app,
                                                                  std::string username, std::string password,
                                                                  const PortalSettings& portal) {
  auto signed_in = co_await login_and_wait_redirect(page, app, std::move(username), std::move(password), portal);
  if (!signed_in) co_return fail(signed_in.error());

  auto href = co_await page.evaluate("window.location.href");
  if (!href) co_return fail("Get URL failed: " + href.error());
  // A non-string href becomes an empty address, which holds no "?" and so fails at the query check
  // below.
  const std::string post_login_url = href->is_string() ? href->get<std::string>() : std::string();

  auto cookies = co_await page.get_cookies();
  if (!cookies) co_return fail("Get cookies failed: " + cookies.error());
  auto session_id = session_cookie_value(*cookies);
  if (!session_id) co_return fail("ASP.NET_SessionId cookie not found");

  // E.g. ".../Default.aspx?a=1&b=2" gives "a=1&b=2", which goes unchanged onto the bypass address.
  auto query = query_of(post_login_url);
  if (!query) co_return fail("No query params in login URL");

  auto client = http::Client::create();
  if (!client) co_return fail(http_client_error(client.error()));
  const std::vector<http::Header> headers = {{"Cookie", session_cookie_header(*session_id)}};

  // Only the head of the bypass answer matters: its status and body are not looked at, and the
  // body is not waited for, so an endless or trickling one cannot hold the fetch.
  auto bypass = co_await client->get_head(bypass_url(portal, *query), headers);
  if (!bypass) co_return fail("Bypass request failed: " + bypass.error());
  auto billing_url = billing_url_from_location(portal, bypass->header("location"));
  if (!billing_url) co_return fail(billing_url.error());

  auto billing = co_await client->get(*billing_url, headers);
  if (!billing) co_return fail("Billing page request failed: " + billing.error());
  if (auto page = check_billing_status(billing->status); !page)
    co_return fail("Billing page request failed: " + page.error());
  auto text = http::read_text(*billing);
  if (!text) co_return fail("Read billing page failed: " + text.error());

  auto options = contract_options_from_page(*text);
  // An empty list still logs "Found 0 contracts" and is returned as success.
  emit_log(*app, "Found " + std::to_string(options.size()) + " contracts");
  co_return options;
}

}  // namespace morvane
