#pragma once
// Turning the option elements of the portal's contract drop-down into ContractOption records.
#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"

namespace morvane {

// One parsed <option> element: its "value" attribute as the HTML parser decoded it (none when
// the element has no such attribute), and the text of all text nodes below it, joined in
// document order.
struct OptionElement {
  std::optional<std::string> value;
  std::string text;
};

// One ContractOption, or none when the element is skipped: no "value" attribute, or the value
// "All" or "DD-1" (exact, case-sensitive). The value is taken untrimmed; the name is the text
// with leading and trailing Unicode White_Space removed.
std::optional<ContractOption> contract_option_from_element(const OptionElement& element);

// The text without leading and trailing Unicode White_Space (U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string trim_unicode_white_space(std::string_view text);

}  // namespace morvane
