/*
 * Checks two helpers for text that goes into page scripts: escape_js_single_quotes, which escapes
 * exactly the characters that could end or break a single-quoted JavaScript literal, and
 * dropdown_item_selector, which turns an index counted from zero into the selector of that
 * dropdown widget item, counted from one.
 */
#include <gtest/gtest.h>

#include "browser/billing_page.hpp"
#include "browser/waits.hpp"

namespace morvane {
namespace {

// One input and the exact string the escape must return for it.
struct EscapeCase {
  std::string input;
  std::string expected;
};

TEST(EscapeJsSingleQuotes, EscapesExactlyBackslashQuoteAndLineBreaks) {
  // Double quotes, backticks, `${`, Thai text and an embedded NUL must all come back unchanged.
  const std::vector<EscapeCase> cases = {
      {"", ""},
      {"plain text", "plain text"},
      {"input[placeholder='Username']", "input[placeholder=\\'Username\\']"},
      {"\\'", "\\\\\\'"},  // backslash then quote: the literal still ends where it should
      {"a\nb\rc", "a\\nb\\rc"},
      {"\"double\" `tick` ${x}", "\"double\" `tick` ${x}"},
      {"ผู้ใช้ ไทย", "ผู้ใช้ ไทย"},
      {std::string("nul\0end", 7), std::string("nul\0end", 7)},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_js_single_quotes(c.input), c.expected) << c.input;
}

// Index n selects li:nth-child(n + 1), so 0 gives 1 and 12 gives 13.
TEST(DropdownItemSelector, CountsTheWidgetItemsFromOne) {
  const std::string prefix =
      "#form1 > table:nth-child(6) > tbody > tr:nth-child(2) > td:nth-child(2) > div > div > ul > li:nth-child(";
  EXPECT_EQ(dropdown_item_selector(0), prefix + "1) > a");
  EXPECT_EQ(dropdown_item_selector(12), prefix + "13) > a");
  // At the largest int, 2147483647 still gives 2147483648, so the addition does not wrap.
  EXPECT_EQ(dropdown_item_selector(2147483647), prefix + "2147483648) > a");
}

}  // namespace
}  // namespace morvane
