/*
 * Parses HTML into trees taken from a process-wide pool of parser slots, and runs CSS selectors
 * with a per-thread engine that caches compiled selectors. Document::parse repairs non-UTF-8
 * input, borrows a slot and parses into its tree. Its Impl hands the slot back when the Document
 * is destroyed. Element holds a raw node of that tree, so select, text and attribute read the
 * parser's nodes directly and are valid only while the owning Document lives. The pool is shared
 * between threads behind a mutex; the selector state belongs to a single thread.
 */
#include "http/html.hpp"

#include <myhtml/myhtml.h>
#include <mycss/mycss.h>
#include <mycss/selectors/init.h>
#include <mycss/selectors/list.h>
#include <modest/finder/finder.h>

#include <cctype>
#include <mutex>
#include <new>
#include <unordered_map>

#include "http/decode.hpp"

namespace morvane::html {

namespace {

// The selector engine of one thread, with its compiled selectors kept for reuse: the same few
// selectors are applied to every page and every grid row.
class SelectorEngine {
 public:
  SelectorEngine() {
    css_ = mycss_create();
    // Any failed create or init throws std::bad_alloc, so a constructed engine holds a usable css,
    // entry and finder.
    if (!css_ || mycss_init(css_) != MyCSS_STATUS_OK) throw std::bad_alloc();
    entry_ = mycss_entry_create();
    if (!entry_ || mycss_entry_init(css_, entry_) != MyCSS_STATUS_OK) throw std::bad_alloc();
    finder_ = modest_finder_create_simple();
    if (!finder_) throw std::bad_alloc();
  }
  ~SelectorEngine() {
    // Cached lists are destroyed through the entry's selectors object, so they go before the
    // entry; null entries (selectors that failed to parse) are skipped.
    for (auto& [text, list] : compiled_)
      if (list) mycss_selectors_list_destroy(mycss_entry_selectors(entry_), list, true);
    modest_finder_destroy(finder_, true);
    mycss_entry_destroy(entry_, true);
    mycss_destroy(css_, true);
  }
  SelectorEngine(const SelectorEngine&) = delete;
  SelectorEngine& operator=(const SelectorEngine&) = delete;

  // The matches below (and including) `scope`, in document order.
  std::vector<myhtml_tree_node_t*> find(myhtml_tree_node_t* scope, std::string_view selector) {
    std::vector<myhtml_tree_node_t*> found;
    mycss_selectors_list_t* list = compiled(selector);
    // A selector that failed to compile is cached as null and yields no matches; a null scope
    // matches nothing either.
    if (!list || !scope) return found;
    myhtml_collection_t* collection = nullptr;
    modest_finder_by_selectors_list(finder_, scope, list, &collection);
    if (collection) {
      // The node pointers are copied out before the collection is freed; the nodes themselves
      // belong to the document's tree.
      found.assign(collection->list, collection->list + collection->length);
      myhtml_collection_destroy(collection);
    }
    return found;
  }

 private:
  mycss_selectors_list_t* compiled(std::string_view selector) {
    std::string key(selector);
    // Failures are cached too, as null, so a bad selector is parsed once per thread until the
    // cache is cleared.
    if (auto it = compiled_.find(key); it != compiled_.end()) return it->second;
    mystatus_t status = 0;
    mycss_selectors_list_t* list =
        mycss_selectors_parse(mycss_entry_selectors(entry_), MyENCODING_UTF_8, key.data(), key.size(), &status);
    // A list can come back even when parsing went wrong; a non-OK status or the bad-selector flag
    // discards it.
    if (list && (status != MyCSS_STATUS_OK || (list->flags & MyCSS_SELECTORS_FLAGS_SELECTOR_BAD))) {
      mycss_selectors_list_destroy(mycss_entry_selectors(entry_), list, true);
      list = nullptr;
    }
    if (compiled_.size() > 64) compiled_.clear();  // never grows without bound
    compiled_.emplace(std::move(key), list);
    return list;
  }

  mycss_t* css_ = nullptr;
  mycss_entry_t* entry_ = nullptr;
  modest_finder_t* finder_ = nullptr;
  // Keyed by the selector's exact text, so "td" and "TD" are compiled and cached separately.
  std::unordered_map<std::string, mycss_selectors_list_t*> compiled_;
};

SelectorEngine& engine() {
  // One engine per thread, made on first use and destroyed at thread exit, so find and the cache
  // need no lock.
  thread_local SelectorEngine instance;
  return instance;
}

// A parser and its tree are costly to make: the first document pays for all their memory pools
// (most of the time of a parse goes to touching fresh memory). A finished document therefore
// hands them back, cleaned, for the next one, unless its text was large: the pools keep the
// size of the largest document they held.
constexpr size_t MAX_POOLED_TEXT = 2u << 20;
// MAX_POOLED_TEXT is 2u << 20, that is 2,097,152 bytes; beyond two idle slots, released slots are
// destroyed.
constexpr size_t MAX_IDLE_PARSERS = 2;

struct ParserSlot {
  myhtml_t* parser = nullptr;
  myhtml_tree_t* tree = nullptr;
};

void destroy_slot(ParserSlot slot) {
  if (slot.tree) myhtml_tree_destroy(slot.tree);
  if (slot.parser) myhtml_destroy(slot.parser);
}

// Unlike the selector engine, this pool is shared by all threads, so its idle list is guarded by
// the mutex.
class ParserPool {
 public:
  ~ParserPool() {
    for (auto& slot : idle_) destroy_slot(slot);
  }
  ParserSlot acquire() {
    {
      // The lock covers only taking an idle slot; new parsers and trees are built outside it, so
      // threads may build slots at the same time.
      std::lock_guard guard(lock_);
      if (!idle_.empty()) {
        ParserSlot slot = idle_.back();
        idle_.pop_back();
        return slot;
      }
    }
    ParserSlot slot;
    slot.parser = myhtml_create();
    if (!slot.parser || myhtml_init(slot.parser, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK) {
      destroy_slot(slot);
      throw std::bad_alloc();
    }
    slot.tree = myhtml_tree_create();
    if (!slot.tree || myhtml_tree_init(slot.tree, slot.parser) != MyHTML_STATUS_OK) {
      destroy_slot(slot);
      throw std::bad_alloc();
    }
    return slot;
  }
  void release(ParserSlot slot, size_t text_size) {
    // A slot whose text was over 2 MiB is destroyed rather than kept. The tree is cleaned before
    // the lock is taken.
    if (text_size <= MAX_POOLED_TEXT) {
      myhtml_tree_clean(slot.tree);
      std::lock_guard guard(lock_);
      if (idle_.size() < MAX_IDLE_PARSERS) {
        idle_.push_back(slot);
        return;
      }
    }
    destroy_slot(slot);
  }

 private:
  std::mutex lock_;
  std::vector<ParserSlot> idle_;
};

ParserPool& parser_pool() {
  static ParserPool pool;
  return pool;
}

}  // namespace

// Owns the slot for the Document's lifetime. Its destructor hands the slot to the pool, which
// cleans or destroys the tree, so every Element of the document is invalid from then on.
struct Document::Impl {
  ParserSlot slot;
  size_t text_size = 0;
  ~Impl() { parser_pool().release(slot, text_size); }
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::parse(std::string_view text) {
  // The parser reads UTF-8; anything else is first made valid (bad bytes become U+FFFD).
  std::string repaired;
  if (!http::is_valid_utf8(text)) {
    // With no Content-Type, a byte-order mark may still choose the encoding; otherwise the bytes
    // are read as UTF-8 with bad bytes as U+FFFD.
    repaired = http::decode_body(text, std::nullopt);
    text = repaired;
  }
  auto impl = std::make_unique<Impl>();
  impl->slot = parser_pool().acquire();
  // The size after any repair is what later decides whether the slot returns to the pool.
  impl->text_size = text.size();
  myhtml_parse(impl->slot.tree, MyENCODING_UTF_8, text.data(), text.size());
  return Document(std::move(impl));
}

std::vector<Element> Document::select(std::string_view selector) const {
  std::vector<Element> out;
  // Matching starts at the tree's html node, so any element of the document can match.
  for (auto* node : engine().find(myhtml_tree_get_node_html(impl_->slot.tree), selector))
    out.push_back(Element(this, node));
  return out;
}

std::vector<Element> Element::select(std::string_view selector) const {
  std::vector<Element> out;
  auto* self = static_cast<myhtml_tree_node_t*>(node_);
  for (auto* node : engine().find(self, selector))
    if (node != self) out.push_back(Element(document_, node));
  return out;
}

std::string Element::text() const {
  std::string out;
  auto* root = static_cast<myhtml_tree_node_t*>(node_);
  // A preorder walk that starts at the first child, so the element's own node is never visited.
  myhtml_tree_node_t* node = myhtml_node_child(root);
  // Iterative walk: deeply nested markup must not exhaust the stack.
  while (node) {
    if (myhtml_node_tag_id(node) == MyHTML_TAG__TEXT) {
      size_t length = 0;
      if (const char* data = myhtml_node_text(node, &length)) out.append(data, length);
    }
    if (myhtml_tree_node_t* child = myhtml_node_child(node)) {
      node = child;
      continue;
    }
    while (node && node != root && !myhtml_node_next(node)) node = myhtml_node_parent(node);
    if (!node || node == root) break;
    node = myhtml_node_next(node);
  }
  return out;
}

std::optional<std::string> Element::attribute(std::string_view name) const {
  std::string key(name);
  // The name is lowercased before the lookup, so "HREF" finds an href attribute.
  for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  myhtml_tree_attr_t* attr = myhtml_attribute_by_key(static_cast<myhtml_tree_node_t*>(node_), key.data(), key.size());
  if (!attr) return std::nullopt;
  size_t length = 0;
  const char* value = myhtml_attribute_value(attr, &length);
  // An attribute present without value data gives an empty string, which stays distinct from an
  // absent attribute.
  return value ? std::string(value, length) : std::string();
}

}  // namespace morvane::html
