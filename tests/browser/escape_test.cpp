#include <gtest/gtest.h>

#include "browser/waits.hpp"

namespace morvane {
namespace {

struct EscapeCase {
  std::string input;
  std::string expected;
};

TEST(EscapeJsSingleQuotes, EscapesExactlyBackslashQuoteAndLineBreaks) {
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

}  // namespace
}  // namespace morvane
