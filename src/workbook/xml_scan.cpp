/*
 * A pull scanner over an XML buffer, plus helpers that turn code points and "_xHHHH_" escapes into
 * UTF-8. Each next() call moves pos_ past one token and reports it as an event. Names, attributes
 * and text are views into the document, and text and attribute values are decoded only when the
 * caller asks. stack_ holds the qnames of open elements so that end tags can be matched. When
 * input is incomplete, short_of rewinds to token_start_ and returns more; fail keeps the first
 * message and makes every later call return error.
 */
#include "workbook/xml_scan.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace morvane::xlsx {
namespace {

// Nesting deeper than this is no workbook part; refusing it keeps the stack small.
constexpr std::size_t kMaxDepth = 256;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters that end a tag or attribute name: blanks, '/', '>' and '='.
constexpr std::array<bool, 256> kNameStop = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '/', '>', '='}) t[c] = true;
  return t;
}();

// The cast to unsigned char makes bytes above 0x7F index entries 128 to 255 instead of a negative
// slot.
bool name_stop(char c) { return kNameStop[static_cast<unsigned char>(c)]; }

// Short spans (attribute values, cell values, tag names) are the rule in workbook parts: a plain
// loop beats a library call there.
std::size_t find_char(std::string_view s, std::size_t from, char c) {
  const std::size_t n = s.size();
  // With from = 10 and n = 100, the loop checks bytes 10 to 41, and memchr then searches the
  // remaining 58 bytes.
  const std::size_t quick = std::min(n, from + 32);
  for (std::size_t i = from; i < quick; ++i)
    if (s[i] == c) return i;
  if (quick >= n) return std::string_view::npos;
  const void* hit = std::memchr(s.data() + quick, c, n - quick);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) : std::string_view::npos;
}

bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The prefix ends at the first colon, so "x:row" gives "row" and a name with no colon is returned
// whole.
std::string_view local_of(std::string_view qname) {
  for (std::size_t i = 0; i < qname.size(); ++i)
    if (qname[i] == ':') return qname.substr(i + 1);
  return qname;
}


int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads "_xHHHH_" at text[i]; the code unit, or -1.
long xstring_unit(const std::string& text, std::size_t i) {
  // An escape is exactly seven bytes: '_', 'x', four hex digits of either case, then '_'. For
  // example, "_x000D_" gives 13.
  if (i + 7 > text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_') return -1;
  long v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int h = hex_value(text[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

bool append_utf8(std::uint32_t cp, std::string& out) {
  // Only code points in XML's Char range pass, so 0x1, surrogates and 0xFFFE are refused and
  // nothing is appended for them.
  bool ok = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
            (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
  if (!ok) return false;
  morvane::append_utf8(out, static_cast<char32_t>(cp));
  return true;
}

void decode_xstring_escapes(std::string& text, std::size_t from) {
  std::size_t first = text.find("_x", from);
  if (first == std::string::npos) return;
  // The writer never passes the reader: a single escape reads 7 bytes and writes at most 3, and a
  // surrogate pair reads 14 and writes 4. That is why the bytes are rewritten in place without
  // overwriting unread input.
  std::size_t w = first;
  std::size_t r = first;
  std::string scratch;
  while (r < text.size()) {
    long unit = text[r] == '_' ? xstring_unit(text, r) : -1;
    if (unit < 0) {
      text[w++] = text[r++];
      continue;
    }
    std::uint32_t cp = static_cast<std::uint32_t>(unit);
    std::size_t used = 7;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // For "_xD83D__xDE00_", the value is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A missing
      // second escape gives -1, which fails the range test.
      long low = xstring_unit(text, r + 7);
      if (low < 0xDC00 || low > 0xDFFF) {  // a lone half stays as written
        // Only the '_' is copied, so the following bytes are scanned again one at a time.
        text[w++] = text[r++];
        continue;
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
      used = 14;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      text[w++] = text[r++];
      continue;
    }
    scratch.clear();
    // The unchecked encoder is used here, so escapes for characters XML refuses, such as
    // "_x0001_", still decode.
    morvane::append_utf8(scratch, static_cast<char32_t>(cp));
    std::memcpy(text.data() + w, scratch.data(), scratch.size());  // at most 4 bytes for 7 read
    w += scratch.size();
    r += used;
  }
  text.resize(w);
}

XmlScanner::XmlScanner(std::string_view document, bool complete) : doc_(document), complete_(complete) {
  skip_bom();
}

void XmlScanner::skip_bom() {
  // A first chunk shorter than three bytes yields more without moving pos_, so the BOM is still
  // skipped after a later extend().
  if (pos_ == 0 && doc_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

void XmlScanner::extend(std::string_view document, bool complete) {
  // Only the view changes: pos_, stack_ and views handed out earlier still point into the same
  // bytes.
  doc_ = document;
  complete_ = complete;
  skip_bom();
}

XmlScanner::Event XmlScanner::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  // Moving pos_ to the end ensures no further token is read after an error.
  pos_ = doc_.size();
  return Event::error;
}

XmlScanner::Event XmlScanner::short_of(const char* message) {
  if (complete_) return fail(message);
  // pending_end_ is cleared because the self-closing start tag will be parsed again and will set
  // it anew.
  pos_ = token_start_;  // the token is read again once more bytes are there
  pending_end_ = false;
  return Event::more;
}

XmlScanner::Event XmlScanner::parse_start_tag() {
  // pos_ is just past '<'.
  const std::size_t n = doc_.size();
  std::size_t p = pos_;
  while (p < n && !name_stop(doc_[p])) ++p;
  if (p >= n) return short_of("unterminated start tag");
  // An empty name, as in "< a" or "<=", is malformed.
  if (p == pos_ || doc_[p] == '=') return fail("malformed start tag");
  qname_ = doc_.substr(pos_, p - pos_);
  local_ = local_of(qname_);
  attrs_.clear();
  for (;;) {
    while (p < n && is_space(doc_[p])) ++p;
    if (p >= n) return short_of("unterminated start tag");
    if (doc_[p] == '>') {
      ++p;
      break;
    }
    if (doc_[p] == '/') {
      if (p + 1 >= n) return short_of("unterminated start tag");
      if (doc_[p + 1] != '>') return fail("malformed start tag");
      p += 2;
      // next() pushes this element first, and its following call pops it and returns the end
      // event.
      pending_end_ = true;
      break;
    }
    std::size_t name_start = p;
    while (p < n && !name_stop(doc_[p])) ++p;
    std::string_view aname = doc_.substr(name_start, p - name_start);
    while (p < n && is_space(doc_[p])) ++p;
    if (p >= n) return short_of("unterminated start tag");
    // An attribute with no '=', as in `<c r>`, is refused.
    if (aname.empty() || doc_[p] != '=') return fail("malformed attribute");
    ++p;
    while (p < n && is_space(doc_[p])) ++p;
    if (p >= n) return short_of("unterminated start tag");
    if (doc_[p] != '"' && doc_[p] != '\'') return fail("malformed attribute");
    const char quote = doc_[p++];
    // The value runs to the next quote of the same kind, so the other kind may appear inside it.
    std::size_t end = find_char(doc_, p, quote);
    if (end == std::string_view::npos) return short_of("unterminated attribute value");
    std::string_view raw = doc_.substr(p, end - p);
    for (char c : raw)
      if (c == '<') return fail("'<' in attribute value");
    // The value is stored raw; decode_attribute decodes it when asked.
    attrs_.push_back({aname, local_of(aname), raw});
    p = end + 1;
  }
  pos_ = p;
  return Event::start;
}

XmlScanner::Event XmlScanner::next() {
  if (!error_.empty()) return Event::error;
  if (pending_end_) {
    pending_end_ = false;
    // local_ still holds the name from the start event, so local_name() is correct for this end.
    stack_.pop_back();
    if (stack_.empty()) seen_root_ = true;
    return Event::end;
  }
  const std::size_t n = doc_.size();
  for (;;) {
    // Each token records its own start, so a rewind repeats only that token and not the comments
    // or instructions skipped before it.
    token_start_ = pos_;
    if (pos_ >= n) {
      // Incomplete input waits for more, open elements at the end are an error, and a document
      // without a root element is also refused.
      if (!complete_) return Event::more;
      if (!stack_.empty()) return fail("unexpected end of document");
      if (!seen_root_) return fail("no root element");
      return Event::eof;
    }
    if (doc_[pos_] != '<') {
      std::size_t end = find_char(doc_, pos_, '<');
      // Text at the end of unfinished input is held back because a later chunk may continue it.
      if (end == std::string_view::npos && !complete_) return short_of("");
      if (end == std::string_view::npos) end = n;
      std::string_view text = doc_.substr(pos_, end - pos_);
      pos_ = end;
      // Before or after the root element, only whitespace is allowed.
      if (stack_.empty()) {
        for (char c : text)
          if (!is_space(c)) return fail("text outside the root element");
        continue;
      }
      text_ = text;
      text_cdata_ = false;
      text_plain_ = true;
      // Only '&' and '\r' need decoding, for references and line-end normalisation; any other text
      // is returned as it stands.
      for (char c : text)
        if (c == '&' || c == '\r') {
          text_plain_ = false;
          break;
        }
      return Event::text;
    }
    if (pos_ + 1 >= n) return short_of("unterminated tag");
    const char second = doc_[pos_ + 1];
    if (second == '?') {
      // Processing instructions, the XML declaration among them, are skipped without being
      // inspected.
      auto close = doc_.find("?>", pos_ + 2);
      if (close == std::string_view::npos) return short_of("unterminated processing instruction");
      pos_ = close + 2;
      continue;
    }
    if (second == '!') {
      std::string_view rest = doc_.substr(pos_);
      // Nine bytes is the length of "<![CDATA[". Complete input shorter than that, such as "<!x",
      // falls through to the refusal below.
      if (rest.size() < 9 && !complete_) return short_of("");
      if (rest.starts_with(std::string_view("<!--"))) {
        auto close = rest.find("-->", 4);
        if (close == std::string_view::npos) return short_of("unterminated comment");
        pos_ += close + 3;
        continue;
      }
      if (rest.starts_with(std::string_view("<![CDATA["))) {
        if (stack_.empty()) return fail("character data outside the root element");
        auto close = rest.find("]]>", 9);
        if (close == std::string_view::npos) return short_of("unterminated character data section");
        text_ = rest.substr(9, close - 9);
        text_cdata_ = true;
        // CDATA is never entity-decoded, but a '\r' inside it still needs line-end normalisation.
        text_plain_ = text_.find('\r') == std::string_view::npos;
        pos_ += close + 3;
        return Event::text;
      }
      // Every other "<!" token, "<!DOCTYPE" included, ends the scan.
      return fail("document type declarations are not allowed");
    }
    if (second == '/') {
      std::size_t close = find_char(doc_, pos_ + 2, '>');
      if (close == std::string_view::npos) return short_of("unterminated end tag");
      std::string_view name = doc_.substr(pos_ + 2, close - pos_ - 2);
      while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
      if (stack_.empty() || !same(stack_.back(), name)) return fail("mismatched end tag");
      stack_.pop_back();
      if (stack_.empty()) seen_root_ = true;
      local_ = local_of(name);
      pos_ = close + 1;
      return Event::end;
    }
    // A second root element is refused.
    if (stack_.empty() && seen_root_) return fail("content after the root element");
    ++pos_;
    Event started = parse_start_tag();
    if (started != Event::start) return started;
    // The depth is checked after parsing, so at most kMaxDepth elements are ever open.
    if (stack_.size() >= kMaxDepth) return fail("elements nested too deeply");
    stack_.push_back(qname_);
    return Event::start;
  }
}

bool XmlScanner::decode_into(std::string_view raw, bool entities, bool attribute, std::string& out) {
  std::size_t i = 0;
  const std::size_t n = raw.size();
  // Runs without special bytes are appended whole. "\r\n" becomes '\n' in text and ' ' in
  // attributes, and in attributes tab and newline also become ' '. For example, attribute "a\tb"
  // gives "a b".
  while (i < n) {
    std::size_t j = i;
    while (j < n && raw[j] != '\r' && !(entities && raw[j] == '&') &&
           !(attribute && (raw[j] == '\t' || raw[j] == '\n')))
      ++j;
    out.append(raw.data() + i, j - i);
    if (j >= n) break;
    char c = raw[j];
    if (c == '\r') {
      out.push_back(attribute ? ' ' : '\n');
      j += (j + 1 < n && raw[j + 1] == '\n') ? 2 : 1;
    } else if (c == '\t' || c == '\n') {
      out.push_back(' ');
      ++j;
    } else {  // '&'
      auto semi = raw.find(';', j);
      // The ';' must lie within 12 bytes of the '&', which bounds the search for the end of an
      // over-long reference.
      if (semi == std::string_view::npos || semi - j > 12) {
        fail("malformed entity reference");
        return false;
      }
      std::string_view name = raw.substr(j + 1, semi - j - 1);
      if (name == "lt") out.push_back('<');
      else if (name == "gt") out.push_back('>');
      else if (name == "amp") out.push_back('&');
      else if (name == "quot") out.push_back('"');
      else if (name == "apos") out.push_back('\'');
      else if (name.size() >= 2 && name[0] == '#') {
        std::uint32_t cp = 0;
        bool hex = name[1] == 'x';
        std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty()) {
          fail("malformed character reference");
          return false;
        }
        for (char d : digits) {
          int v = hex ? hex_value(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
          // The bound is tested before each step, so cp is at most 0x10FFFF × 16 + 15 and fits 32
          // bits. For example, "&#x41;" gives 65.
          if (v < 0 || cp > 0x10FFFF) {
            fail("malformed character reference");
            return false;
          }
          cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
        }
        // References such as "&#0;" or "&#xFFFE;" are refused here.
        if (!append_utf8(cp, out)) {
          fail("character reference to a character XML cannot carry");
          return false;
        }
      } else {
        fail("undefined entity");
        return false;
      }
      j = semi + 1;
    }
    i = j;
  }
  return true;
}

bool XmlScanner::append_text(std::string& out) {
  if (text_plain_) {
    out.append(text_);
    return true;
  }
  // CDATA text is passed with entities off, so only its line ends are normalised.
  return decode_into(text_, !text_cdata_, false, out);
}

bool XmlScanner::decode_attribute(std::string_view raw, std::string& out) {
  return decode_into(raw, true, true, out);
}

}  // namespace morvane::xlsx
