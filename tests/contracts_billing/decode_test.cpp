// Body decoding: byte-order marks, Content-Type charset labels, and bytes that do not decode.
#include <gtest/gtest.h>

#include "http/client.hpp"
#include "http/decode.hpp"

namespace morvane::http {
namespace {

// "ภาษี" (tax) in windows-874 and in UTF-8.
const std::string THAI_874 = "\xC0\xD2\xC9\xD5";
const std::string THAI_UTF8 = "ภาษี";

// One row of the parameterized table. A content_type of nullopt stands for a response with no
// Content-Type header at all, which the table keeps apart from a header that has no charset
// parameter or an empty one.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> content_type;
  std::string expected;
};

class DecodeBody : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBody, GivesTheExpectedText) {
  const auto& c = GetParam();
  // decode_body takes an optional string_view, so the owned optional string is viewed in place.
  // The view points into the GetParam() case, which outlives the call.
  auto content_type = c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
  EXPECT_EQ(decode_body(c.bytes, content_type), c.expected);
}

// The last argument names each instance after its name field, so names must stay unique and hold
// only letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBody,
    ::testing::Values(
        DecodeCase{"windows874", THAI_874, "text/html; charset=windows-874", THAI_UTF8},
        DecodeCase{"tis620_label", THAI_874, "text/html; charset=tis-620", THAI_UTF8},
        DecodeCase{"label_case_space_quotes", THAI_874, "text/html;charset=\" TIS-620 \"", THAI_UTF8},
        DecodeCase{"iso_8859_11_label", THAI_874, "text/html; charset=iso-8859-11", THAI_UTF8},
        // windows-874 maps 0x80 to the euro sign; 0xDB and 0xFF have no character.
        DecodeCase{"windows874_euro_and_gaps", "\x80\xDB\xFF", "text/html; charset=windows-874",
                   "\u20AC\uFFFD\uFFFD"},
        // iso-8859-1 means windows-1252: 0x80 is the euro sign, 0x93 a curly quote.
        DecodeCase{"latin1_is_windows1252", "\x80\x93\xE9", "text/html; charset=iso-8859-1", "\u20AC\u201C\u00E9"},
        DecodeCase{"unknown_label_is_utf8", THAI_UTF8, "text/html; charset=klingon", THAI_UTF8},
        DecodeCase{"unknown_label_874_bytes_replaced", THAI_874, "text/html; charset=klingon",
                   "\uFFFD\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"no_header_is_utf8", THAI_UTF8, std::nullopt, THAI_UTF8},
        DecodeCase{"no_parameter_is_utf8", THAI_UTF8, "text/html", THAI_UTF8},
        DecodeCase{"empty_label_is_utf8", THAI_UTF8, "text/html; charset=", THAI_UTF8},
        DecodeCase{"first_charset_wins", THAI_874, "text/html; charset=windows-874; charset=utf-8", THAI_UTF8},
        DecodeCase{"charset_after_other_parameter", THAI_874, "text/html; q=\"a;b\"; CHARSET=dos-874", THAI_UTF8},
        // A byte-order mark decides over the header and is dropped.
        DecodeCase{"utf8_bom_beats_label", "\xEF\xBB\xBF" + THAI_UTF8, "text/html; charset=windows-874", THAI_UTF8},
        DecodeCase{"utf16le_bom", std::string("\xFF\xFE\x2D\x0E\x41\x00", 6), "text/html; charset=windows-874", "\u0E2DA"},
        DecodeCase{"utf16be_bom", std::string("\xFE\xFF\x0E\x2D\x00\x41", 6), std::nullopt, "\u0E2DA"},
        DecodeCase{"utf16le_surrogate_pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), std::nullopt, "\U0001F600"},
        DecodeCase{"utf16le_lone_surrogate_and_odd_byte", std::string("\xFF\xFE\x3D\xD8\x41\x00\x42", 7), std::nullopt,
                   "\uFFFDA\uFFFD"},
        DecodeCase{"utf16_label_without_bom", std::string("A\0B\0", 4), "text/plain; charset=utf-16", "AB"},
        // Malformed UTF-8: each maximal bad part becomes one U+FFFD, the rest is kept.
        DecodeCase{"utf8_bad_bytes", "a\xFF" "b\xE0\x80" "c\xE2\x82", std::nullopt, "a\uFFFDb\uFFFD\uFFFDc\uFFFD"},
        DecodeCase{"utf8_surrogate_encoded", "\xED\xA0\x80", std::nullopt, "\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"utf8_truncated_then_ascii", "\xF0\x9F\x98" "A", std::nullopt, "\uFFFDA"},
        DecodeCase{"replacement_label", "anything", "text/html; charset=iso-2022-kr", "\uFFFD"},
        DecodeCase{"nul_bytes_kept", std::string("a\0b", 3), std::nullopt, std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

// Labels match regardless of case and of surrounding spaces or tabs. Aliases map to one canonical
// name, and some labels map to "replacement". Unknown or empty labels give nullopt. An embedded
// NUL is not trimmed, so "windows-874" followed by "\0x" counts as unknown.
TEST(EncodingLabels, MapToTheStandardsEncodings) {
  EXPECT_EQ(encoding_for_label("windows-874"), "windows-874");
  EXPECT_EQ(encoding_for_label("TIS-620"), "windows-874");
  EXPECT_EQ(encoding_for_label(" dos-874\t"), "windows-874");
  EXPECT_EQ(encoding_for_label("iso-8859-1"), "windows-1252");
  EXPECT_EQ(encoding_for_label("us-ascii"), "windows-1252");
  EXPECT_EQ(encoding_for_label("utf8"), "UTF-8");
  EXPECT_EQ(encoding_for_label("unicode-1-1-utf-8"), "UTF-8");
  EXPECT_EQ(encoding_for_label("hz-gb-2312"), "replacement");
  EXPECT_EQ(encoding_for_label("klingon"), std::nullopt);
  EXPECT_EQ(encoding_for_label(""), std::nullopt);
  EXPECT_EQ(encoding_for_label(std::string("windows-874\0x", 13)), std::nullopt);
}

// The value after "charset=" is unquoted, with backslash escapes removed, and trailing spaces are
// dropped. The parameter name must match exactly, so "charsetx" does not count. A bare "charset"
// with no '=' gives nullopt, as does a type with no parameters.
TEST(CharsetParameter, IsReadFromTheContentType) {
  EXPECT_EQ(charset_parameter("text/html; charset=windows-874"), "windows-874");
  EXPECT_EQ(charset_parameter("text/html;charset=\"a\\\"b\""), "a\"b");
  EXPECT_EQ(charset_parameter("text/html; charset=tis-620 "), "tis-620");
  EXPECT_EQ(charset_parameter("text/html"), std::nullopt);
  EXPECT_EQ(charset_parameter("text/html; charsetx=utf-8"), std::nullopt);
  EXPECT_EQ(charset_parameter("text/html; ;; charset"), std::nullopt);
}

// The loop appends a 9-byte unit: four windows-874 bytes, one 0xFF with no character, and "abc ".
// It stops at the first size of at least 50 MiB, so bytes ends at 52,428,807 bytes, which is
// 5,825,423 whole units. Each unit decodes to 19 bytes: 12 for the Thai word, 3 for U+FFFD and 4
// for "abc ".
TEST(DecodeBody, DecodesAFiftyMegabyteBody) {
  std::string bytes;
  bytes.reserve(50u << 20);
  while (bytes.size() < (50u << 20)) bytes += THAI_874 + "\xFF" "abc ";
  auto text = decode_body(bytes, std::string_view("text/html; charset=windows-874"));
  const std::string unit = THAI_UTF8 + "\uFFFD" "abc ";
  ASSERT_EQ(text.size() % unit.size(), 0u);
  // There is one decoded unit per input unit, so no unit was lost or merged at buffer edges. The
  // first and last substrings check both ends of the text.
  EXPECT_EQ(text.size() / unit.size(), bytes.size() / (THAI_874.size() + 5));
  EXPECT_EQ(text.substr(0, unit.size()), unit);
  EXPECT_EQ(text.substr(text.size() - unit.size()), unit);
}

// The header name is matched without regard to case, so "content-TYPE" still selects windows-874.
TEST(ReadText, UsesTheContentTypeHeaderWhateverItsCase) {
  Response response;
  response.headers = {{"content-TYPE", "text/html; charset=windows-874"}};
  response.body = THAI_874;
  auto text = read_text(response);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, THAI_UTF8);
}

// A body_error wins over whatever partial body arrived. The error text is passed through unchanged
// instead of the decoded "<html>".
TEST(ReadText, ReportsABodyThatFailedToArrive) {
  Response response;
  response.body = "<html>";
  response.body_error = "transfer closed with 10 bytes remaining to read";
  auto text = read_text(response);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "transfer closed with 10 bytes remaining to read");
}

}  // namespace
}  // namespace morvane::http
