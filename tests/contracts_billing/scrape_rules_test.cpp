// How the contract fetch goes from the browser's session to its own requests: cookie, query,
// bypass address, billing address.
#include <gtest/gtest.h>

#include "contracts/scrape_rules.hpp"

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

TEST(ScrapeRules, BillingAddressFromTheLocationHeader) {
  struct Case {
    std::optional<std::string> location;
    Result<std::string> url;
  };
  const auto no_redirect = fail("No redirect from bypassloginToBilling");
  const auto elsewhere = fail(
      "Billing page request failed: the portal redirected to an address outside https://portal.test; the session is "
      "not sent there");
  const Case cases[] = {
      {"/BillingSurvey/frmBillingSurvey.aspx?id=5&x=%41",
       "https://portal.test/BillingSurvey/frmBillingSurvey.aspx?id=5&x=%41"},
      {"/", "https://portal.test/"},
      {"https://portal.test/BillingSurvey/frmBillingSurvey.aspx?a=1",
       "https://portal.test/BillingSurvey/frmBillingSurvey.aspx?a=1"},
      {"HTTPS://Portal.Test/x", "HTTPS://Portal.Test/x"},
      {"https://portal.test", "https://portal.test"},
      // Anywhere else the session cookie would follow: refused.
      {"https://elsewhere.test/frmBillingSurvey.aspx?a=1", elsewhere},
      {"http://portal.test/BillingSurvey/frmBillingSurvey.aspx", elsewhere},  // plain http
      {"https://portal.test.evil.test/x", elsewhere},
      {"https://portal.test:8443/x", elsewhere},
      {"https://portal.test@evil.test/x", elsewhere},
      {"frmBillingSurvey.aspx", elsewhere},  // relative: a client could guess a host from it
      {"", elsewhere},
      {"/with\ttab and space~", "https://portal.test/with\ttab and space~"},
      {std::nullopt, no_redirect},
      {"/Billing\x7F", no_redirect},
      {"/Billing\xC3\xA9", no_redirect},
      {"/Billing\xFF", no_redirect},
      {"/a\r\nSet-Cookie: x=1", no_redirect},
      {std::string("/a\0b", 4), no_redirect},
  };
  for (const auto& c : cases) {
    auto url = billing_url_from_location(PORTAL, c.location);
    EXPECT_EQ(url, c.url) << c.location.value_or("<none>");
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
