#pragma once
// The HTML reader: a whole document parsed by the HTML standard's parsing rules (it never fails;
// character references are decoded; a table without tbody gets the implied one), and elements
// selected by CSS selectors in document order. The parser library stays behind this interface.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::html {

class Document;

// One element of a parsed document; valid while its Document lives.
class Element {
 public:
  // Every element below this one (at any depth, itself excluded) that matches the selector.
  std::vector<Element> select(std::string_view selector) const;
  // All text nodes below the element, joined in document order without separators.
  std::string text() const;
  // The attribute's value as the parser decoded it; none when the element has no such attribute.
  std::optional<std::string> attribute(std::string_view name) const;

 private:
  friend class Document;
  Element(const Document* document, void* node) : document_(document), node_(node) {}
  const Document* document_;
  void* node_;
};

class Document {
 public:
  // Parses UTF-8 text; invalid bytes are read as U+FFFD.
  static Document parse(std::string_view text);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // Every element of the document that matches the selector, in document order. A selector that
  // does not parse matches nothing.
  std::vector<Element> select(std::string_view selector) const;

  struct Impl;

 private:
  friend class Element;
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::html
