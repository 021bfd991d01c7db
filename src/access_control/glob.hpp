#pragma once
#include <string_view>

namespace morvane::acl {

// Whole-text glob match: '*' matches any run of characters ('/' included), '?' one character,
// everything else itself. Linear-time (no backtracking blow-up on long texts).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace morvane::acl
