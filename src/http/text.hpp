#pragma once
// UTF-8 output shared by the decoders.
#include <string>

namespace morvane::http {

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value above U+10FFFF).
void append_utf8(std::string& out, char32_t c);

}  // namespace morvane::http
