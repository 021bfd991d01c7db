#pragma once
// UTF-8 output shared by every decoder of the program (HTTP bodies, workbook XML, stored secrets).
#include <string>

namespace morvane {

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value above U+10FFFF).
void append_utf8(std::string& out, char32_t c);

}  // namespace morvane
