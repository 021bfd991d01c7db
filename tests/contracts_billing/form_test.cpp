// The application/x-www-form-urlencoded serializer and the billing post's fields.
#include <gtest/gtest.h>

#include "billing_generator/billing_job.hpp"
#include "http/form.hpp"

namespace morvane {
namespace {

// Letters, digits and "*-._" pass through and a space becomes '+'. Every other byte, including '~'
// and each UTF-8 byte of a Thai letter, becomes '%' plus two uppercase hex digits. For example,
// '$' is 0x24, so "Page$1" becomes "Page%241".
TEST(FormUrlencode, EncodesComponentsAsTheUrlStandardDoes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Page$1", "Page%241"},
      {"01/10/2567", "01%2F10%2F2567"},
      {"a b", "a+b"},
      {"*-._azAZ09", "*-._azAZ09"},
      {"~!'()", "%7E%21%27%28%29"},
      {"a+b&c=d%", "a%2Bb%26c%3Dd%25"},
      {"ไทย", "%E0%B9%84%E0%B8%97%E0%B8%A2"},
      {std::string("\0\n", 2), "%00%0A"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(http::form_urlencode_component(c.in), c.out) << c.in;
}

// Pairs are joined with '&' in the order given, without sorting. An empty name and value still
// yield "=", and an empty list yields an empty string.
TEST(FormUrlencode, JoinsFieldsInOrder) {
  EXPECT_EQ(http::form_urlencode({{"b", "2"}, {"a", "1 2"}, {"", ""}}), "b=2&a=1+2&=");
  EXPECT_EQ(http::form_urlencode({}), "");
}

// billing_form_fields(config, n) gives five pairs in a fixed order. The second value is "Page$"
// followed by n with no padding, as 100 shows. The contract value is encoded like any other field,
// so "a b&c" becomes "a+b%26c".
TEST(BillingPost, SendsTheFiveFieldsInOrder) {
  BillingConfig config;
  config.contractValue = "1203";
  config.startDate = "01/10/2567";
  config.endDate = "31/10/2567";
  EXPECT_EQ(http::form_urlencode(billing_form_fields(config, 1)),
            "__EVENTTARGET=dgvServeyList&__EVENTARGUMENT=Page%241&ddContractName=1203"
            "&wuStartDate%24txtCalendar=01%2F10%2F2567&wuEndDate%24txtCalendar=31%2F10%2F2567");
  EXPECT_EQ(billing_form_fields(config, 100)[1].second, "Page$100");
  config.contractValue = "a b&c";
  EXPECT_EQ(http::form_urlencode(billing_form_fields(config, 7)),
            "__EVENTTARGET=dgvServeyList&__EVENTARGUMENT=Page%247&ddContractName=a+b%26c"
            "&wuStartDate%24txtCalendar=01%2F10%2F2567&wuEndDate%24txtCalendar=31%2F10%2F2567");
}

// The session id is inserted as given, and the Listitem part always carries PageIndex=0.
TEST(BillingPost, CookieHeaderCarriesTheSessionAndThePageIndex) {
  EXPECT_EQ(billing_cookie_header("abc123"), "ASP.NET_SessionId=abc123; Listitem=PageIndex=0");
}

}  // namespace
}  // namespace morvane
