#pragma once
// A small pull scanner for the XML parts of a workbook package.
//
// Workbook parts can be large (a sheet of a million rows is tens of megabytes of XML), so the
// reader walks them as a stream of events over the decompressed bytes instead of building a
// tree. The scanner checks that tags nest and close, decodes the five predefined entities and
// character references, and refuses any document type declaration: package parts may not carry
// one, and refusing it rules out entity expansion and external entities altogether.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::xlsx {

class XmlScanner {
 public:
  // `more`: the bytes given so far end inside a token; call extend() and then next() again.
  enum class Event { start, end, text, eof, error, more };

  struct Attribute {
    std::string_view qname;  // as written, prefix included
    std::string_view local;  // after the prefix
    std::string_view raw;    // undecoded value
  };

  // `complete` false: the document is still arriving; extend() hands over a longer view of the
  // same bytes (views handed out earlier stay valid, as the bytes do not move).
  explicit XmlScanner(std::string_view document, bool complete = true);
  void extend(std::string_view document, bool complete);

  // The next event. A self-closing tag gives a start event followed by an end event.
  Event next();

  // For start and end events: the element's name without its namespace prefix.
  std::string_view local_name() const { return local_; }
  // For start events: the attributes of the tag.
  const std::vector<Attribute>& attributes() const { return attrs_; }
  // For text events: whether the raw text is already the decoded text.
  bool text_is_plain() const { return text_plain_; }
  std::string_view raw_text() const { return text_; }
  // Appends the decoded text of the current text event; false (and error set) on a bad reference.
  bool append_text(std::string& out);

  const std::string& error() const { return error_; }

  // Decodes an attribute value (entities, character references, line ends).
  bool decode_attribute(std::string_view raw, std::string& out);

 private:
  Event fail(std::string message);
  Event short_of(const char* message);
  Event parse_start_tag();
  void skip_bom();
  bool decode_into(std::string_view raw, bool entities, bool attribute, std::string& out);

  std::string_view doc_;
  std::size_t pos_ = 0;
  std::size_t token_start_ = 0;
  bool complete_ = true;
  std::vector<std::string_view> stack_;
  std::vector<Attribute> attrs_;
  std::string_view local_;
  std::string_view qname_;
  std::string_view text_;
  bool text_plain_ = true;
  bool text_cdata_ = false;
  bool pending_end_ = false;
  bool seen_root_ = false;
  std::string error_;
};

// Appends the UTF-8 form of a code point; false for one that XML cannot carry.
bool append_utf8(std::uint32_t cp, std::string& out);

// Replaces the "_xHHHH_" escapes that spreadsheet texts use for characters XML cannot carry,
// in place (the decoded form is never longer). Malformed escapes stay as written.
void decode_xstring_escapes(std::string& text, std::size_t from = 0);

}  // namespace morvane::xlsx
