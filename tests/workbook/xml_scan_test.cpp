// The XML scanner gives the same events whether a document arrives whole or a few bytes at a time.
#include <gtest/gtest.h>

#include "workbook/xml_scan.hpp"

namespace morvane::xlsx {
namespace {

// Every event as one line of text, ending with the end-of-document or error line.
std::vector<std::string> events(std::string_view doc, std::size_t step) {
  std::vector<std::string> out;
  // A step of 0 hands over the whole document at once. Otherwise the first chunk is step bytes,
  // capped at the document size: a 5-byte document with step 7 starts with all 5 bytes, already
  // final.
  std::size_t given = step == 0 ? doc.size() : std::min(step, doc.size());
  // The second argument tells the scanner whether the bytes given are all it will ever get.
  XmlScanner x(doc.substr(0, given), given == doc.size());
  // The guard stops the loop, so a scanner that never reaches eof or error produces "no end"
  // instead of hanging the test.
  for (int guard = 0; guard < 100000; ++guard) {
    auto ev = x.next();
    switch (ev) {
      case XmlScanner::Event::more:
        // The scanner always gets a longer prefix of the same document, not just the new bytes.
        // With step 3 and 10 bytes, the prefixes are 3, 6, 9 and 10, and only the last is final.
        given = std::min(doc.size(), given + step);
        x.extend(doc.substr(0, given), given == doc.size());
        break;
      case XmlScanner::Event::start: {
        std::string line = "start " + std::string(x.local_name());
        for (const auto& a : x.attributes()) {
          std::string value;
          // Each attribute is decoded from its raw form before being printed as qname=value.
          x.decode_attribute(a.raw, value);
          line += " " + std::string(a.qname) + "=" + value;
        }
        out.push_back(line);
        break;
      }
      case XmlScanner::Event::end:
        out.push_back("end " + std::string(x.local_name()));
        break;
      case XmlScanner::Event::text: {
        std::string text;
        // Text decoding can fail on its own, for example on a bad reference. That failure ends the
        // list with an error line, just like an error event.
        if (!x.append_text(text)) {
          out.push_back("error " + x.error());
          return out;
        }
        out.push_back("text " + text);
        break;
      }
      case XmlScanner::Event::eof:
        out.push_back("eof");
        return out;
      case XmlScanner::Event::error:
        out.push_back("error " + x.error());
        return out;
    }
  }
  // Reached only after 100000 events with neither eof nor error.
  out.push_back("no end");
  return out;
}

TEST(XmlScanner, ArrivingInChunksGivesTheSameEvents) {
  const std::vector<std::string> docs = {
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!-- note --><a x='1' y = \"&lt;2&gt;\"><b/><c>t&amp;u&#x E;</c>"
      "<d><![CDATA[<raw>&]]></d>tail\r\nline<e:f g:h=\"i\"/></a>\n",
      "<sst><si><t xml:space=\"preserve\"> a </t></si><si><r><t>b</t></r><rPh><t>c</t></rPh></si></sst>",
      "<a><b></a>",
      "<a>&undefined;</a>",
      "<!DOCTYPE a><a/>",
      "<a><b attr=\"never closed></b></a>",
      "<a>unfinished",
      "<a/><b/>",
      "",
  };
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc);
    // The whole-document run is the reference that every chunked run must equal, including any
    // error message.
    auto whole = events(doc, 0);
    ASSERT_FALSE(whole.empty());
    // Every document must finish in eof or an error, so the malformed inputs are compared as well.
    EXPECT_TRUE(whole.back() == "eof" || whole.back().starts_with("error ")) << whole.back();
    // Steps 1 and 2 split every token and reference; 3, 7 and 16 cut at varied offsets.
    for (std::size_t step : {1u, 2u, 3u, 7u, 16u}) EXPECT_EQ(events(doc, step), whole) << "step " << step;
  }
}

TEST(XmlScanner, DecodesReferencesAndLineEnds) {
  auto got = events("<a v=\"x&#9;y\r\nz\">1&#x0E01;&#3585;\r\n2\r3&quot;&apos;</a>", 0);
  // A literal line end in an attribute becomes a blank; a character reference stays what it names.
  const std::vector<std::string> expected = {"start a v=x\ty z", "text 1กก\n2\n3\"'", "end a", "eof"};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(events("<a>&#0;</a>", 0).back(), "error character reference to a character XML cannot carry");
  // A surrogate code point is rejected with the same message as a reference to 0.
  EXPECT_EQ(events("<a>&#xD800;</a>", 0).back(), "error character reference to a character XML cannot carry");
}

TEST(XmlScanner, SpreadsheetEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a_x0009_b", "a\tb"},
      {"_x000D__x000A_", "\r\n"},
      {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},
      {"_xD83D_", "_xD83D_"},        // half a pair stays as written
      {"_x00G1_", "_x00G1_"},        // not hexadecimal
      {"_x0041", "_x0041"},          // unterminated
      {"x_x0E01_y", "x\xE0\xB8\x81y"},
  };
  for (const auto& [raw, decoded] : cases) {
    std::string s = raw;
    // Decodes in place. An escape needs exactly four hex digits and a closing underscore. A
    // surrogate half is kept as written unless its partner directly follows.
    decode_xstring_escapes(s);
    EXPECT_EQ(s, decoded) << raw;
  }
}

}  // namespace
}  // namespace morvane::xlsx
