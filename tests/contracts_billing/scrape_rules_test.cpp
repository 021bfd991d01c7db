// How the contract fetch goes from the browser's session to its own requests: cookie, query,
// bypass address, billing address.
#include <gtest/gtest.h>

#include "contracts/scrape_rules.hpp"
#include "http/client.hpp"

namespace morvane {
namespace {

const PortalSettings PORTAL{"https://portal.test"};

TEST(ScrapeRules, QueryIsBetweenTheFirstAndTheNextQuestionMark) {
  struct Case {
    std::string url;
    std::optional<std::string> query;
    std::string bypass;  // empty when there is no query
  };
  const Case cases[] = {
      {"https://portal.test/esurvey/main.aspx?uid=7&t=x", "uid=7&t=x",
       "https://portal.test/BillingSurvey/bypassloginToBilling.aspx?uid=7&t=x"},
      {"https://portal.test/main.aspx?", "", "https://portal.test/BillingSurvey/bypassloginToBilling.aspx?"},
      {"https://portal.test/main.aspx?a=1?b=2?c", "a=1", "https://portal.test/BillingSurvey/bypassloginToBilling.aspx?a=1"},
      {"https://portal.test/main.aspx?a=1#frag", "a=1#frag",
       "https://portal.test/BillingSurvey/bypassloginToBilling.aspx?a=1#frag"},
      {"https://portal.test/main.aspx?a=%20b#f?x", "a=%20b#f",
       "https://portal.test/BillingSurvey/bypassloginToBilling.aspx?a=%20b#f"},
      {"https://portal.test/main.aspx?a=ไทย", "a=ไทย", "https://portal.test/BillingSurvey/bypassloginToBilling.aspx?a=ไทย"},
      {"?", "", "https://portal.test/BillingSurvey/bypassloginToBilling.aspx?"},
      {"https://portal.test/main.aspx#a?b", "b", "https://portal.test/BillingSurvey/bypassloginToBilling.aspx?b"},
      {"https://portal.test/main.aspx", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto query = query_of(c.url);
    EXPECT_EQ(query, c.query) << c.url;
    if (query) {
      EXPECT_EQ(bypass_url(PORTAL, *query), c.bypass) << c.url;
    }
  }
}

TEST(ScrapeRules, SessionCookieIsTheFirstWithExactlyThatName) {
  using devtools::Cookie;
  struct Case {
    const char* what;
    std::vector<Cookie> cookies;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"only one", {{"ASP.NET_SessionId", "s1", "portal.test", "/"}}, "s1"},
      {"decoys before",
       {{"asp.net_sessionid", "lower", "", "/"},
        {"ASP.NET_SessionIdX", "longer", "", "/"},
        {"ASP.NET_Session", "shorter", "", "/"},
        {" ASP.NET_SessionId", "spaced", "", "/"},
        {"ASP.NET_SessionId", "real", "other.test", "/x"}},
       "real"},
      {"two exact: first wins", {{"ASP.NET_SessionId", "first", "a", "/"}, {"ASP.NET_SessionId", "second", "b", "/"}}, "first"},
      {"empty value counts", {{"ASP.NET_SessionId", "", "", "/"}}, ""},
      {"none", {{"ASP.NET_SESSIONID", "upper", "", "/"}}, std::nullopt},
      {"no cookies", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(session_cookie_value(c.cookies), c.value) << c.what;
  EXPECT_EQ(session_cookie_header("abc"), "ASP.NET_SessionId=abc");
}

// The session cookie goes along to the billing address: only another host, or a step down from
// https to plain http, is refused, judged by the host the HTTP client would connect to.
TEST(ScrapeRules, BillingAddressFromTheLocationHeader) {
  struct Case {
    std::string portal;
    std::optional<std::string> location;
    std::string url;    // the address requested next; empty when refused
    std::string error;  // the failure, when refused
  };
  const std::string no_redirect = "No redirect from bypassloginToBilling";
  auto outside = [](const std::string& origin) {
    return "Billing page request failed: the portal redirected to an address outside " + origin +
           "; the session is not sent there";
  };
  const std::string https = "https://portal.test";
  const std::string at_ip = "http://127.0.0.1:8765";
  const std::string at_ipv6 = "https://[::1]:8443";
  auto followed = [](const std::string& portal, const std::string& location, const std::string& url) {
    return Case{portal, location, url, ""};
  };
  auto unchanged = [](const std::string& portal, const std::string& location) {
    return Case{portal, location, location, ""};
  };
  auto refused = [&](const std::string& portal, const std::string& location) {
    return Case{portal, location, "", outside(portal)};
  };
  const Case cases[] = {
      // A path goes under the origin, whatever follows the slash.
      followed(https, "/BillingSurvey/frmBillingSurvey.aspx?id=5&x=%41",
               "https://portal.test/BillingSurvey/frmBillingSurvey.aspx?id=5&x=%41"),
      followed(https, "/", "https://portal.test/"),
      followed(https, "//elsewhere.test/x", "https://portal.test//elsewhere.test/x"),
      followed(https, "/@elsewhere.test", "https://portal.test/@elsewhere.test"),
      followed(https, "/with\ttab and space~", "https://portal.test/with\ttab and space~"),
      // The portal's host: letter case, port and path play no part.
      unchanged(https, "https://portal.test/BillingSurvey/frmBillingSurvey.aspx?a=1"),
      unchanged(https, "HTTPS://Portal.Test/x"),
      unchanged(https, "https://portal.test"),
      unchanged(https, "https://portal.test:443/x"),
      unchanged(https, "https://portal.test:8443/other/path.aspx"),
      unchanged(https, "https://portal.test./x"),
      unchanged(https, "https://%70ortal.test/x"),
      unchanged(https, "https://clerk:secret@portal.test/x"),
      // libcurl reads the backslash as part of a user name: the request goes to portal.test.
      unchanged(https, "https://elsewhere.test\\@portal.test/x"),
      // Another host, however it is dressed up.
      refused(https, "https://elsewhere.test/frmBillingSurvey.aspx?a=1"),
      refused(https, "https://portal.test.elsewhere.test/x"),
      refused(https, "https://portal.test%2Eelsewhere.test/x"),
      refused(https, "https://portal.test@elsewhere.test/x"),
      refused(https, "https://portal.test:443@elsewhere.test/x"),
      refused(https, "https://elsewhere.test#@portal.test/"),
      refused(https, "https://elsewhere.test?@portal.test/"),
      refused(https, "https://p%C3%B6rtal.test/x"),
      refused(https, "https://[::1]/x"),
      refused(https, "ftp://elsewhere.test/x"),
      // Down from https to plain http on the portal's host.
      refused(https, "http://portal.test/BillingSurvey/frmBillingSurvey.aspx"),
      refused(https, "HTTP://PORTAL.TEST:443/x"),
      // A portal at an address: the address the client connects to decides.
      unchanged(at_ip, "http://127.0.0.1:9999/x"),
      unchanged(at_ip, "https://127.0.0.1/x"),
      unchanged(at_ip, "http://2130706433:8765/x"),
      unchanged(at_ip, "http://0x7f.1:8765/x"),
      refused(at_ip, "http://localhost:8765/x"),
      refused(at_ip, "http://127.0.0.2:8765/x"),
      refused(at_ip, "http://127.0.0.1:8765@localhost:8765/x"),
      unchanged(at_ipv6, "https://[0:0::1]/x"),
      unchanged(at_ipv6, "https://[::1]:9443/x"),
      refused(at_ipv6, "https://[::2]:8443/x"),
      refused(at_ipv6, "https://127.0.0.1:8443/x"),
      // What the client cannot read (or would not send) is handed on: it fails with its own error.
      unchanged(https, ""),
      unchanged(https, "frmBillingSurvey.aspx"),
      unchanged(https, "https:portal.test/x"),
      unchanged(https, "https://portal.test\\elsewhere.test/"),
      unchanged(https, "file:///etc/passwd"),
      unchanged(https, "ftp://portal.test/x"),
      // No usable header.
      {https, std::nullopt, "", no_redirect},
      {https, "/Billing\x7F", "", no_redirect},
      {https, "/Billing\xC3\xA9", "", no_redirect},
      {https, "/Billing\xFF", "", no_redirect},
      {https, "/a\r\nSet-Cookie: x=1", "", no_redirect},
      {https, std::string("/a\0b", 4), "", no_redirect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.portal + " <- " + c.location.value_or("<none>"));
    auto url = billing_url_from_location(PortalSettings{c.portal}, c.location);
    if (c.error.empty()) {
      ASSERT_TRUE(url.has_value()) << url.error();
      EXPECT_EQ(*url, c.url);
    } else {
      ASSERT_FALSE(url.has_value()) << *url;
      EXPECT_EQ(url.error(), c.error);
    }
  }
}

// What is handed on fails in the client with its own error, before anything is sent.
TEST(ScrapeRules, AnAddressHandedOnIsOneTheClientRefuses) {
  for (const std::string location : {"", "frmBillingSurvey.aspx", "https:portal.test/x", "https://portal.test\\elsewhere.test/"}) {
    SCOPED_TRACE(location);
    auto url = billing_url_from_location(PORTAL, location);
    ASSERT_TRUE(url.has_value());
    auto target = http::url_target(*url);
    ASSERT_FALSE(target.has_value()) << target->host;
    EXPECT_EQ(target.error().rfind("invalid URL: ", 0), 0u) << target.error();
  }
}

TEST(ScrapeRules, OnlyA2xxBillingAnswerIsThePage) {
  const std::pair<long, std::string> cases[] = {
      {200, ""},
      {204, ""},
      {299, ""},
      {301, "the portal answered with a redirect (HTTP 301) instead of the billing page"},
      {302, "the portal answered with a redirect (HTTP 302) instead of the billing page"},
      {304, "the portal answered with a redirect (HTTP 304) instead of the billing page"},
      {199, "the portal answered HTTP 199 instead of the billing page"},
      {400, "the portal answered HTTP 400 instead of the billing page"},
      {404, "the portal answered HTTP 404 instead of the billing page"},
      {500, "the portal answered HTTP 500 instead of the billing page"},
      {503, "the portal answered HTTP 503 instead of the billing page"},
  };
  for (const auto& [status, error] : cases) {
    SCOPED_TRACE(status);
    auto checked = check_billing_status(status);
    if (error.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), error);
    }
  }
}

}  // namespace
}  // namespace morvane
