/*
 * Turns an answer body into UTF-8 text, never failing on malformed bytes but putting U+FFFD in
 * their place. decode_body picks the encoding in a fixed order: a byte-order mark, then the
 * charset parameter of a Content-Type value, then UTF-8. A label is first checked against the
 * "replacement" labels and then looked up through myencoding. UTF-8, UTF-16 and x-user-defined are
 * decoded here, the multi-byte legacy encodings through ICU converters, and the single-byte ones
 * through a per-byte table built from myencoding. read_text decodes nothing when the transfer of
 * the body failed, and returns that error instead.
 */
#include "http/decode.hpp"

#include <myencoding/encoding.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "http/client.hpp"
#include "core/utf8.hpp"

namespace morvane::http {

namespace {

// The character appended for each malformed sequence, lone surrogate or byte that has no
// character.
constexpr char32_t REPLACEMENT = 0xFFFD;

// Labels of the standard's "replacement" encoding, which the label table below does not hold.
constexpr std::array<std::string_view, 6> REPLACEMENT_LABELS = {
    "csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"};

// Either a myencoding id, or the replacement flag, in which case the id is ignored by
// canonical_name and decode_as. The default, UTF-8, is what decode_body keeps when no usable label
// is found.
struct Encoding {
  myencoding_t id = MyENCODING_UTF_8;
  bool replacement = false;
};

// Only these five bytes count as white space, so a vertical tab stays part of the label.
std::string_view trim_ascii_white_space(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The label is trimmed and lower-cased first, so " Replacement\t" matches "replacement" and gives
// the replacement flag. An empty or unknown label gives nullopt, and decode_body then stays with
// UTF-8.
std::optional<Encoding> lookup(std::string_view label) {
  std::string key = ascii_lower(trim_ascii_white_space(label));
  if (key.empty()) return std::nullopt;
  for (auto r : REPLACEMENT_LABELS)
    if (key == r) return Encoding{MyENCODING_UTF_8, true};
  myencoding_t id = MyENCODING_UTF_8;
  if (!myencoding_by_name(key.data(), key.size(), &id)) return std::nullopt;
  return Encoding{id, false};
}

// Any id without a case of its own, including ids not listed here, is named "UTF-8".
const char* canonical_name(const Encoding& e) {
  if (e.replacement) return "replacement";
  switch (e.id) {
    case MyENCODING_UTF_8: return "UTF-8";
    case MyENCODING_UTF_16LE: return "UTF-16LE";
    case MyENCODING_UTF_16BE: return "UTF-16BE";
    case MyENCODING_X_USER_DEFINED: return "x-user-defined";
    case MyENCODING_BIG5: return "Big5";
    case MyENCODING_EUC_JP: return "EUC-JP";
    case MyENCODING_EUC_KR: return "EUC-KR";
    case MyENCODING_GB18030: return "gb18030";
    case MyENCODING_GBK: return "GBK";
    case MyENCODING_IBM866: return "IBM866";
    case MyENCODING_ISO_2022_JP: return "ISO-2022-JP";
    case MyENCODING_ISO_8859_10: return "ISO-8859-10";
    case MyENCODING_ISO_8859_13: return "ISO-8859-13";
    case MyENCODING_ISO_8859_14: return "ISO-8859-14";
    case MyENCODING_ISO_8859_15: return "ISO-8859-15";
    case MyENCODING_ISO_8859_16: return "ISO-8859-16";
    case MyENCODING_ISO_8859_2: return "ISO-8859-2";
    case MyENCODING_ISO_8859_3: return "ISO-8859-3";
    case MyENCODING_ISO_8859_4: return "ISO-8859-4";
    case MyENCODING_ISO_8859_5: return "ISO-8859-5";
    case MyENCODING_ISO_8859_6: return "ISO-8859-6";
    case MyENCODING_ISO_8859_7: return "ISO-8859-7";
    case MyENCODING_ISO_8859_8: return "ISO-8859-8";
    case MyENCODING_ISO_8859_8_I: return "ISO-8859-8-I";
    case MyENCODING_KOI8_R: return "KOI8-R";
    case MyENCODING_KOI8_U: return "KOI8-U";
    case MyENCODING_MACINTOSH: return "macintosh";
    case MyENCODING_SHIFT_JIS: return "Shift_JIS";
    case MyENCODING_WINDOWS_1250: return "windows-1250";
    case MyENCODING_WINDOWS_1251: return "windows-1251";
    case MyENCODING_WINDOWS_1252: return "windows-1252";
    case MyENCODING_WINDOWS_1253: return "windows-1253";
    case MyENCODING_WINDOWS_1254: return "windows-1254";
    case MyENCODING_WINDOWS_1255: return "windows-1255";
    case MyENCODING_WINDOWS_1256: return "windows-1256";
    case MyENCODING_WINDOWS_1257: return "windows-1257";
    case MyENCODING_WINDOWS_1258: return "windows-1258";
    case MyENCODING_WINDOWS_874: return "windows-874";
    case MyENCODING_X_MAC_CYRILLIC: return "x-mac-cyrillic";
    default: return "UTF-8";
  }
}

// The multi-byte legacy encodings go through ICU, under its names for the same tables.
const char* icu_name(myencoding_t id) {
  // GBK and gb18030 share one converter. The nullptr for every other id sends decode_as to the
  // single-byte table.
  switch (id) {
    case MyENCODING_BIG5: return "Big5-HKSCS";
    case MyENCODING_EUC_JP: return "EUC-JP";
    case MyENCODING_EUC_KR: return "windows-949";
    case MyENCODING_GB18030:
    case MyENCODING_GBK: return "gb18030";
    case MyENCODING_ISO_2022_JP: return "ISO_2022,locale=ja,version=0";
    case MyENCODING_SHIFT_JIS: return "windows-31j";
    default: return nullptr;
  }
}

}  // namespace

// Accepts only the well-formed sequences: after E0 the next byte must be A0..BF, so the overlong
// E0 80 80 fails. After ED it must be 80..9F, so the surrogate ED A0 80 fails, and after F4 it
// must be 80..8F, so F4 90 80 80 fails. Lead bytes C0, C1, F5..FF and stray continuation bytes
// reach the final else.
bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // Tests the high bit of all eight bytes at once, so the byte order of the loaded word does
      // not matter. memcpy avoids an unaligned read.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // length counts the continuation bytes after the lead byte, not the whole sequence.
    size_t length = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      return false;
    }
    for (size_t k = 1; k <= length; ++k) {
      // A sequence cut off by the end of the input is invalid.
      if (i + k >= n) return false;
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if (c < lower || c > upper) return false;
      // The narrowed bounds apply only to the first continuation byte. Later ones take the full
      // 80..BF.
      lower = 0x80;
      upper = 0xBF;
    }
    i += length + 1;
  }
  return true;
}

namespace {

// Valid input is copied whole. Otherwise each maximal invalid prefix becomes one U+FFFD. For
// example, "A\xE2\x82" at the end gives "A" and one U+FFFD, while "\xE2A" gives U+FFFD followed by
// "A", because the "A" is read again.
std::string decode_utf8(std::string_view in) {
  if (is_valid_utf8(in)) return std::string(in);
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    // Runs of ASCII are copied as they are.
    size_t run = i;
    while (run < n && static_cast<unsigned char>(in[run]) < 0x80) ++run;
    out.append(in.data() + i, run - i);
    i = run;
    if (i >= n) break;
    unsigned char lead = static_cast<unsigned char>(in[i]);
    size_t needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    char32_t c = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
      needed = 2;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
      needed = 3;
      c = lead & 0x07;
    } else {
      // A byte that cannot start a sequence (80..C1, F5..FF) is replaced on its own and skipped.
      append_utf8(out, REPLACEMENT);
      ++i;
      continue;
    }
    // Consumes the lead byte, so a failed sequence never reads it twice.
    ++i;
    size_t seen = 0;
    bool ok = true;
    while (seen < needed) {
      if (i >= n) {
        ok = false;
        break;
      }
      unsigned char b = static_cast<unsigned char>(in[i]);
      if (b < lower || b > upper) {
        ok = false;  // the offending byte is read again as the start of what follows
        break;
      }
      lower = 0x80;
      upper = 0xBF;
      c = (c << 6) | (b & 0x3F);
      ++seen;
      ++i;
    }
    append_utf8(out, ok ? c : REPLACEMENT);
  }
  return out;
}

// A lead surrogate waits for the next unit. D83D followed by DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = U+1F600. A lead surrogate followed by anything else gives U+FFFD, and that unit is then
// decoded normally.
std::string decode_utf16(std::string_view in, bool big_endian) {
  std::string out;
  out.reserve(in.size());
  std::optional<char16_t> lead_surrogate;
  size_t i = 0;
  for (; i + 1 < in.size(); i += 2) {
    auto b0 = static_cast<unsigned char>(in[i]), b1 = static_cast<unsigned char>(in[i + 1]);
    char16_t unit = big_endian ? static_cast<char16_t>((b0 << 8) | b1) : static_cast<char16_t>((b1 << 8) | b0);
    if (lead_surrogate) {
      char16_t lead = *lead_surrogate;
      lead_surrogate.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(lead) - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      append_utf8(out, REPLACEMENT);  // then the unit is handled on its own below
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, REPLACEMENT);
    } else {
      append_utf8(out, unit);
    }
  }
  // An unpaired lead surrogate at the end, an odd trailing byte, or both together add a single
  // U+FFFD.
  if (lead_surrogate || i < in.size()) append_utf8(out, REPLACEMENT);
  return out;
}

std::string decode_x_user_defined(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  // ASCII maps to itself, and bytes 80..FF map to U+F780..U+F7FF in order.
  for (unsigned char b : in) append_utf8(out, b < 0x80 ? char32_t(b) : char32_t(0xF780 + b - 0x80));
  return out;
}

// Builds a 256-entry table of UTF-8 forms from myencoding's per-byte function, once per call. If
// there is no function for the id, the input is decoded as UTF-8.
std::string decode_single_byte(std::string_view in, myencoding_t id) {
  myencoding_custom_f decode = myencoding_get_function_by_id(id);
  if (!decode) return decode_utf8(in);
  // The UTF-8 form of each byte value, made once per call.
  std::array<std::array<char, 4>, 256> forms{};
  std::array<unsigned char, 256> lengths{};
  for (int b = 0; b < 256; ++b) {
    myencoding_result_t result;
    myencoding_result_clean(&result);
    decode(static_cast<unsigned char>(b), &result);
    char32_t c = static_cast<char32_t>(result.result);
    // Byte 0 decodes to U+0000, so a zero result means "no character" only for the other bytes.
    if (b != 0 && c == 0) c = REPLACEMENT;  // a byte without a character
    std::string form;
    append_utf8(form, c);
    lengths[b] = static_cast<unsigned char>(form.size());
    std::copy(form.begin(), form.end(), forms[b].begin());
  }
  // Sized for three output bytes per input byte. Each step copies three bytes but advances only by
  // the form's real length, so the surplus bytes are overwritten by the next form, and the resize
  // below drops the unused tail.
  std::string out(in.size() * 3, '\0');
  char* o = out.data();
  for (unsigned char b : in) {
    const auto& form = forms[b];
    o[0] = form[0];
    o[1] = form[1];
    o[2] = form[2];
    o += lengths[b];
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string decode_with_icu(std::string_view in, const char* name) {
  std::string out;
  // ICU takes an int32_t length, so a longer input falls back to UTF-8.
  if (in.size() > static_cast<size_t>(INT32_MAX)) return decode_utf8(in);
  icu::UnicodeString text(in.data(), static_cast<int32_t>(in.size()), name);
  // A converter that ICU could not open leaves the string bogus, and the input is then decoded as
  // UTF-8.
  if (text.isBogus()) return decode_utf8(in);
  text.toUTF8String(out);
  return out;
}

std::string decode_as(std::string_view in, const Encoding& e) {
  // The replacement encoding turns any non-empty input into exactly one U+FFFD, and empty input
  // into empty text.
  if (e.replacement) return in.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  switch (e.id) {
    case MyENCODING_UTF_8: return decode_utf8(in);
    case MyENCODING_UTF_16LE: return decode_utf16(in, false);
    case MyENCODING_UTF_16BE: return decode_utf16(in, true);
    case MyENCODING_X_USER_DEFINED: return decode_x_user_defined(in);
    default:
      if (const char* name = icu_name(e.id)) return decode_with_icu(in, name);
      return decode_single_byte(in, e.id);
  }
}

}  // namespace

std::optional<std::string> encoding_for_label(std::string_view label) {
  auto e = lookup(label);
  if (!e) return std::nullopt;
  return std::string(canonical_name(*e));
}

// Gives the value of the first parameter named "charset" after the first ';'; the media type
// before that is ignored. For example, `text/html; Charset="utf\-8"; x=1` gives "utf-8": the name
// is lower-cased and the backslash escape in the quoted value is dropped. Blanks before '=' stay
// in the name, so "charset =x" does not match. A parameter without '=' is skipped.
std::optional<std::string> charset_parameter(std::string_view value) {
  size_t pos = value.find(';');
  if (pos == std::string_view::npos) return std::nullopt;
  ++pos;
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (pos < value.size()) {
    while (pos < value.size() && is_ws(value[pos])) ++pos;
    size_t name_start = pos;
    while (pos < value.size() && value[pos] != ';' && value[pos] != '=') ++pos;
    std::string name = ascii_lower(value.substr(name_start, pos - name_start));
    if (pos >= value.size()) break;
    if (value[pos] == ';') {
      ++pos;
      continue;
    }
    ++pos;  // '='
    std::string parameter;
    if (pos < value.size() && value[pos] == '"') {
      ++pos;
      while (pos < value.size() && value[pos] != '"') {
        if (value[pos] == '\\' && pos + 1 < value.size()) ++pos;
        parameter.push_back(value[pos]);
        ++pos;
      }
      while (pos < value.size() && value[pos] != ';') ++pos;
    } else {
      size_t start = pos;
      while (pos < value.size() && value[pos] != ';') ++pos;
      std::string_view raw = value.substr(start, pos - start);
      while (!raw.empty() && is_ws(raw.back())) raw.remove_suffix(1);
      parameter = std::string(raw);
    }
    if (pos < value.size()) ++pos;  // ';'
    if (name == "charset") return parameter;
  }
  return std::nullopt;
}

// A byte-order mark overrides any charset label and is stripped: EF BB BF means UTF-8, FE FF
// UTF-16BE, FF FE UTF-16LE.
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  Encoding encoding;
  if (content_type) {
    if (auto label = charset_parameter(*content_type))
      if (auto found = lookup(*label)) encoding = *found;
  }
  return decode_as(bytes, encoding);
}

Result<std::string> read_text(const Response& response) {
  // A body whose transfer failed is not decoded; its error text is the result.
  if (response.body_error) return fail(*response.body_error);
  // Response::header compares names without regard to ASCII letter case, so "content-type" matches
  // as well.
  auto content_type = response.header("Content-Type");
  return decode_body(response.body, content_type ? std::optional<std::string_view>(*content_type) : std::nullopt);
}

}  // namespace morvane::http
