/*
 * Table-driven check of contract_option_from_element. Rows with no value, with the value "All", or
 * with "DD-1" and the text "-- choose --" give none, while values that differ only by case,
 * padding or digits are kept verbatim. The text is trimmed at both ends of ASCII and other Unicode
 * White_Space, and inner spaces and tabs, zero-width characters and malformed bytes are kept.
 */
#include <gtest/gtest.h>

#include "persistence/contract_option.hpp"

namespace morvane {
namespace {

TEST(ContractOptionFromElement, SkipsAndTakesByTheValue) {
  struct Case {
    std::optional<std::string> value;
    std::string text;
    std::optional<ContractOption> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "No value", std::nullopt},
      {"All", "ทั้งหมด", std::nullopt},
      {"DD-1", "-- choose --", std::nullopt},
      {"all", "x", ContractOption{"all", "x"}},
      {"ALL", "x", ContractOption{"ALL", "x"}},
      {"dd-1", "x", ContractOption{"dd-1", "x"}},
      {"DD-10", "x", ContractOption{"DD-10", "x"}},
      {"DD-2", "x", ContractOption{"DD-2", "x"}},
      {"All ", "x", ContractOption{"All ", "x"}},
      {" 2424 ", "x", ContractOption{" 2424 ", "x"}},
      {"", "", ContractOption{"", ""}},
      {"5", "\n   ABC \r\n\t", ContractOption{"5", "ABC"}},
      {"5", "  \n ", ContractOption{"5", ""}},
      {"6", "สห  มงคล\tบมจ.", ContractOption{"6", "สห  มงคล\tบมจ."}},
      // Unicode White_Space beyond ASCII: NBSP, ideographic space, NEL, line separator, thin space.
      {"7", "\u00A0\u3000กรุงเทพ\u0085\u2028\u2009", ContractOption{"7", "กรุงเทพ"}},
      {"8", "\v\fX\u202F\u205F\u1680", ContractOption{"8", "X"}},
      // Not White_Space: zero-width space and BOM stay; an overlong-encoded space is no space.
      {"9", "\u200BX\uFEFF", ContractOption{"9", "\u200BX\uFEFF"}},
      {"10", "\xC0\xA0X", ContractOption{"10", "\xC0\xA0X"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<none>") + " / " + c.text);
    EXPECT_EQ(contract_option_from_element(OptionElement{c.value, c.text}), c.expected);
  }
}

}  // namespace
}  // namespace morvane
