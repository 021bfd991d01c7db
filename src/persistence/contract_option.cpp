/*
 * Turns parsed option elements into contract options, trimming their text one UTF-8 sequence at a
 * time. decode_at yields each code point and its byte length. trim_unicode_white_space records the
 * first and last non-space sequence and copies the bytes between them unchanged, so inner spacing
 * and malformed bytes stay as they are.
 */
#include "persistence/contract_option.hpp"

namespace morvane {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence at `pos` and its code point; a malformed byte counts as one
// non-space code point, so it is never trimmed.
std::size_t decode_at(std::string_view text, std::size_t pos, char32_t& out) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  // The lead byte's high bits give the length; a continuation byte or 0xF8 and above as lead gives
  // 0 and is treated as malformed.
  std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || pos + length > text.size()) {
    out = 0xFFFD;
    return 1;
  }
  // The lead keeps its payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07 for four.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      out = 0xFFFD;
      return 1;
    }
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  // C0 A0 would decode to 0x20, below the two-byte minimum 0x80, so it stays as U+FFFD text rather
  // than being trimmed.
  constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < minimum[length]) {  // an overlong form is malformed, not a disguised space
    out = 0xFFFD;
    return 1;
  }
  out = value;
  return length;
}

}  // namespace

std::string trim_unicode_white_space(std::string_view text) {
  // begin starts at the size as a "none found yet" mark and end at 0, so empty or all-space text
  // leaves begin >= end and returns an empty string.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    std::size_t length = decode_at(text, pos, c);
    if (!is_white_space(c)) {
      if (begin == text.size()) begin = pos;
      end = pos + length;
    }
    pos += length;
  }
  if (begin >= end) return {};
  // For a space, U+00A0 (bytes C2 A0), "ab" and a space, begin is 3 and end is 5, giving "ab".
  return std::string(text.substr(begin, end - begin));
}

std::optional<ContractOption> contract_option_from_element(const OptionElement& element) {
  if (!element.value) return std::nullopt;
  if (*element.value == "All" || *element.value == "DD-1") return std::nullopt;
  return ContractOption{*element.value, trim_unicode_white_space(element.text)};
}

}  // namespace morvane
