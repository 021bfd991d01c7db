/*
 * Reads and writes the program's JSON records. Text is parsed by nlohmann's event parser into a
 * Node tree that keeps object members in order, duplicates included, and keeps the written form of
 * over-large integers. Command arguments arrive as nlohmann::json, and overloaded accessors let
 * the same templated readers serve both. A RecordShape lists each record's keys in declaration
 * order with their member pointers. read_record takes an object (unknown keys skipped, duplicates
 * refused, and missing keys refused unless the shape defaults) or an array in field order. Writing
 * builds the text by hand, with keys in a fixed order.
 */
#include "core/record_json.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <variant>

namespace morvane {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// A parsed JSON text. Unlike nlohmann::json it keeps every member of an object in order,
// duplicates included, so that a repeated key can be refused, and it keeps the written form
// of numbers that do not fit 64 bits, so that they can be told from numbers with a fraction.

struct Node {
  // nlohmann reports a non-negative integer as unsigned and a negative one as signed, so whole
  // numbers in range come as both Int and Uint; BigInt and Float hold only the written text.
  enum class Kind : std::uint8_t { Null, Bool, Int, Uint, BigInt, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  std::string text;  // String: the value; BigInt and Float: the number as written
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;
};

// Builds a Node tree from nlohmann's event parser. Returning false stops the parser.
class TreeBuilder {
 public:
  // Keeps a reference: the root must outlive the builder, and a top-level value is written
  // straight into it.
  explicit TreeBuilder(Node& root) : root_(root) {}

  bool null() { return add(Node{}); }
  bool boolean(bool value) {
    Node node;
    node.kind = Node::Kind::Bool;
    node.boolean = value;
    return add(std::move(node));
  }
  bool number_integer(json::number_integer_t value) {
    Node node;
    node.kind = Node::Kind::Int;
    node.integer = value;
    return add(std::move(node));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    Node node;
    node.kind = Node::Kind::Uint;
    node.unsigned_integer = value;
    return add(std::move(node));
  }
  // E.g. "18446744073709551616" holds none of ".eE" and becomes BigInt, while "1.5" and "1e3"
  // become Float.
  bool number_float(json::number_float_t, const std::string& written) {
    Node node;
    // The parser reports an integer too large for 64 bits as a float; its written form tells.
    node.kind = written.find_first_of(".eE") == std::string::npos ? Node::Kind::BigInt : Node::Kind::Float;
    node.text = written;
    return add(std::move(node));
  }
  bool string(std::string& value) {
    Node node;
    node.kind = Node::Kind::String;
    node.text = std::move(value);
    return add(std::move(node));
  }
  bool binary(json::binary_t&) { return false; }  // never produced by the JSON text parser
  bool start_object(std::size_t) { return open(Node::Kind::Object); }
  // The key waits here until its value arrives; place then moves it into the member.
  bool key(std::string& value) {
    pending_key_ = std::move(value);
    return true;
  }
  // Pops the container pushed by open, so the values that follow go to its parent.
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Node::Kind::Array); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  // Returning false makes sax_parse return false; parse_tree then reports error_.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = clean_message(error.what());
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // nlohmann's text starts with its exception id and may quote the token being read, which
  // can be part of a secret: keep the position and the description only.
  static std::string clean_message(std::string message) {
    // E.g. "[json.exception.parse_error.101] parse error at ..." loses everything up to and
    // including "] ".
    if (message.starts_with("[json.exception.")) {
      auto end = message.find("] ");
      if (end != std::string::npos) message.erase(0, end + 2);
    }
    auto quote = message.find("; last read: '");
    if (quote != std::string::npos) {
      auto expected = message.rfind("'; expected ");
      if (expected != std::string::npos && expected > quote) {
        // E.g. "...; last read: 'abc'; expected value" becomes "...; expected value": the erase
        // runs up to and including the closing quote.
        message.erase(quote, expected + 1 - quote);
      } else {
        // With no expected clause, everything from the quoted token on is dropped.
        message.erase(quote);
      }
    }
    // Something after the value: name it as such, keeping the position.
    if (message.ends_with("; expected end of input")) {
      auto colon = message.find(": ");
      if (message.starts_with("parse error at ") && colon != std::string::npos) {
        return "trailing characters at " + message.substr(15, colon - 15);
      }
    }
    return message;
  }

  bool open(Node::Kind kind) {
    // Checked before the push, so at most JSON_MAX_DEPTH containers are ever open; the next one
    // stops the parse with this message.
    if (static_cast<int>(stack_.size()) >= JSON_MAX_DEPTH) {
      error_ = "recursion limit exceeded (more than " + std::to_string(JSON_MAX_DEPTH) + " nested levels)";
      return false;
    }
    Node node;
    node.kind = kind;
    // The container joins its parent first and its address is then pushed, so the values that
    // follow, until its end, land inside it.
    Node* placed = place(std::move(node));
    stack_.push_back(placed);
    return true;
  }

  bool add(Node node) {
    place(std::move(node));
    return true;
  }

  // Only the innermost open container ever grows, so pointers to the outer ones stay valid.
  Node* place(Node node) {
    if (stack_.empty()) {
      // A top-level value replaces the root; for a scalar document the stack stays empty
      // throughout.
      root_ = std::move(node);
      return &root_;
    }
    Node& parent = *stack_.back();
    if (parent.kind == Node::Kind::Array) {
      parent.items.push_back(std::move(node));
      return &parent.items.back();
    }
    // Cleared after the move, whose leftover is unspecified, so no member inherits a stale key.
    parent.members.emplace_back(std::move(pending_key_), std::move(node));
    pending_key_.clear();
    return &parent.members.back().second;
  }

  Node& root_;
  std::vector<Node*> stack_;
  std::string pending_key_;
  std::string error_;
};

Result<Node> parse_tree(std::string_view text) {
  // The parser would skip a UTF-8 byte-order mark; JSON text here may start only with white space.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  // The parser also takes a NUL byte for the end of the text, which would let anything after
  // it through; JSON text never holds one (not even inside a string).
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    auto line_start = text.rfind('\n', nul);
    auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
    auto column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
    return fail("invalid character NUL at line " + std::to_string(line) + " column " + std::to_string(column));
  }
  Node root;
  TreeBuilder builder(root);
  bool ok = false;
  try {
    // strict is true, so anything after the first value is an error, and comments are not ignored.
    ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false);
  } catch (const std::exception& error) {
    // Anything thrown rather than reported ends as a failure carrying the exception's text.
    return fail(std::string("invalid JSON: ") + error.what());
  }
  if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return root;
}

// ---------------------------------------------------------------------------------------------
// One set of value accessors over both Node (JSON text) and nlohmann::json (command arguments).

using Kind = Node::Kind;

Kind kind_of(const Node& v) { return v.kind; }
// nlohmann::json never yields BigInt: an integer past 64 bits is held as a float, so it reads and
// is described as floating point. Discarded and null values read as Null.
Kind kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::boolean: return Kind::Bool;
    case json::value_t::number_integer: return Kind::Int;
    case json::value_t::number_unsigned: return Kind::Uint;
    case json::value_t::number_float: return Kind::Float;
    case json::value_t::string: return Kind::String;
    case json::value_t::array: return Kind::Array;
    case json::value_t::object: return Kind::Object;
    default: return Kind::Null;
  }
}

// Each json accessor is used only after kind_of has matched its kind, so the get cannot meet the
// wrong type.
bool bool_of(const Node& v) { return v.boolean; }
bool bool_of(const json& v) { return v.get<bool>(); }
std::int64_t int_of(const Node& v) { return v.integer; }
std::int64_t int_of(const json& v) { return v.get<std::int64_t>(); }
std::uint64_t uint_of(const Node& v) { return v.unsigned_integer; }
std::uint64_t uint_of(const json& v) { return v.get<std::uint64_t>(); }
const std::string& string_of(const Node& v) { return v.text; }
const std::string& string_of(const json& v) { return v.get_ref<const std::string&>(); }
std::string written_number(const Node& v) { return v.text; }
// dump gives a json float its written form, matching the text a Node keeps.
std::string written_number(const json& v) { return v.dump(); }
const std::vector<Node>& items_of(const Node& v) { return v.items; }
const json::array_t& items_of(const json& v) { return v.get_ref<const json::array_t&>(); }
const std::vector<std::pair<std::string, Node>>& members_of(const Node& v) { return v.members; }
const json::object_t& members_of(const json& v) { return v.get_ref<const json::object_t&>(); }

// What an error says about the value it refuses. Texts are not quoted: they may be secrets.
template <class V>
std::string describe(const V& v) {
  // E.g. -5 gives "integer `-5`", and a string gives just "string".
  switch (kind_of(v)) {
    case Kind::Null: return "null";
    case Kind::Bool: return bool_of(v) ? "boolean `true`" : "boolean `false`";
    case Kind::Int: return "integer `" + std::to_string(int_of(v)) + "`";
    case Kind::Uint: return "integer `" + std::to_string(uint_of(v)) + "`";
    case Kind::BigInt: return "integer `" + written_number(v) + "`";
    case Kind::Float: return "floating point `" + written_number(v) + "`";
    case Kind::String: return "string";
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

template <class V>
std::string invalid_type(const V& v, std::string_view expected) {
  // E.g. a string where an i32 is wanted gives "invalid type: string, expected i32".
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// ---------------------------------------------------------------------------------------------
// Field readers.

template <class V>
Result<void> read_field(const V& v, std::string& out) {
  if (kind_of(v) != Kind::String) return fail(invalid_type(v, "a string"));
  // Only a JSON string is accepted; a number is not turned into text.
  out = string_of(v);
  return {};
}

template <class V>
Result<void> read_field(const V& v, bool& out) {
  // Only true and false are accepted; 0, 1 or "true" are refused.
  if (kind_of(v) != Kind::Bool) return fail(invalid_type(v, "a boolean"));
  out = bool_of(v);
  return {};
}

template <class V>
Result<void> read_field(const V& v, std::vector<std::string>& out) {
  if (kind_of(v) != Kind::Array) return fail(invalid_type(v, "a sequence"));
  // Built aside and moved in at the end, so a bad item leaves `out` as it was; the first
  // non-string item's error is returned as is.
  std::vector<std::string> list;
  for (const auto& item : items_of(v)) {
    std::string text;
    if (auto ok = read_field(item, text); !ok) return ok;
    list.push_back(std::move(text));
  }
  out = std::move(list);
  return {};
}

template <class V>
Result<void> read_field(const V& v, std::int32_t& out) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  // E.g. 3000000000 arrives as Uint and exceeds the maximum: "invalid value: integer `3000000000`,
  // expected i32". -1 arrives as Int and fits. A Float such as 1.0 is an invalid type even when
  // whole.
  switch (kind_of(v)) {
    case Kind::Int: {
      auto value = int_of(v);
      if (value < lo || value > hi) return fail("invalid value: " + describe(v) + ", expected i32");
      out = static_cast<std::int32_t>(value);
      return {};
    }
    case Kind::Uint: {
      auto value = uint_of(v);
      if (value > static_cast<std::uint64_t>(hi)) return fail("invalid value: " + describe(v) + ", expected i32");
      out = static_cast<std::int32_t>(value);
      return {};
    }
    // An integer past 64 bits is always out of range, so it is refused by value, not by type.
    case Kind::BigInt: return fail("invalid value: " + describe(v) + ", expected i32");
    default: return fail(invalid_type(v, "i32"));
  }
}

// ---------------------------------------------------------------------------------------------
// Record descriptions: name, fields in declaration order, and whether absent fields default.

template <class R>
struct Field {
  const char* key;
  // The visit in read_member picks the read_field overload from the member pointer's type.
  std::variant<std::string R::*, bool R::*, std::vector<std::string> R::*, std::int32_t R::*> member;
};

template <class R, std::size_t N>
struct RecordShape {
  const char* name;
  std::array<Field<R>, N> fields;
  bool defaults = false;  // absent fields keep the record's default values
};

// The only shape here whose absent fields keep the record's defaults; every other shape requires
// every key.
constexpr RecordShape<AppConfig, 2> APP_CONFIG{
    "AppConfig", {{{"remember", &AppConfig::remember}, {"headless", &AppConfig::headless}}}, true};

constexpr RecordShape<UploadConfig, 8> UPLOAD_CONFIG{"UploadConfig",
                                                     {{{"username", &UploadConfig::username},
                                                       {"password", &UploadConfig::password},
                                                       {"date", &UploadConfig::date},
                                                       {"taxInvoice", &UploadConfig::taxInvoice},
                                                       {"excelPath", &UploadConfig::excelPath},
                                                       {"imagePaths", &UploadConfig::imagePaths},
                                                       {"contractValue", &UploadConfig::contractValue},
                                                       {"headless", &UploadConfig::headless}}}};

constexpr RecordShape<RemoveConfig, 5> REMOVE_CONFIG{"RemoveConfig",
                                                     {{{"username", &RemoveConfig::username},
                                                       {"password", &RemoveConfig::password},
                                                       {"excelPath", &RemoveConfig::excelPath},
                                                       {"contractValue", &RemoveConfig::contractValue},
                                                       {"headless", &RemoveConfig::headless}}}};

constexpr RecordShape<BillingConfig, 7> BILLING_CONFIG{"BillingConfig",
                                                       {{{"username", &BillingConfig::username},
                                                         {"password", &BillingConfig::password},
                                                         {"contractValue", &BillingConfig::contractValue},
                                                         {"startDate", &BillingConfig::startDate},
                                                         {"endDate", &BillingConfig::endDate},
                                                         {"outputPath", &BillingConfig::outputPath},
                                                         {"headless", &BillingConfig::headless}}}};

constexpr RecordShape<ContractOption, 2> CONTRACT_OPTION{
    "ContractOption", {{{"value", &ContractOption::value}, {"name", &ContractOption::name}}}};

constexpr RecordShape<SavedCredentials, 2> SAVED_CREDENTIALS{
    "SavedCredentials",
    {{{"username", &SavedCredentials::username}, {"password", &SavedCredentials::password}}}};

constexpr RecordShape<TableLayout, 2> TABLE_LAYOUT{
    "TableLayout",
    {{{"firstDataRow", &TableLayout::firstDataRow}, {"paginationRow", &TableLayout::paginationRow}}}};

constexpr RecordShape<Layout, 2> LAYOUT{
    "Layout", {{{"firstDataRow", &Layout::firstDataRow}, {"paginationRow", &Layout::paginationRow}}}};

template <class R, class V>
Result<void> read_member(const V& v, const Field<R>& field, R& record) {
  return std::visit([&](auto member) { return read_field(v, record.*member); }, field.member);
}

template <class R, std::size_t N, class V>
Result<R> read_record(const V& v, const RecordShape<R, N>& shape) {
  // E.g. "struct AppConfig", used in the length and type messages.
  const std::string expecting = std::string("struct ") + shape.name;
  // Value-initialised, so fields left out under a defaulting shape keep these values.
  R record{};
  if (kind_of(v) == Kind::Object) {
    std::array<bool, N> seen{};
    for (const auto& [key, value] : members_of(v)) {
      std::size_t index = 0;
      while (index < N && key != shape.fields[index].key) ++index;
      if (index == N) continue;  // not a field of this record: skipped
      // A Node object keeps repeated keys, so a second "username" is caught here; a nlohmann::json
      // object holds each key only once.
      if (seen[index]) return fail("duplicate field `" + key + "`");
      seen[index] = true;
      // A field's own error is returned without naming the field.
      if (auto ok = read_member(value, shape.fields[index], record); !ok) return fail(ok.error());
    }
    if (!shape.defaults) {
      for (std::size_t index = 0; index < N; ++index) {
        if (!seen[index]) return fail(std::string("missing field `") + shape.fields[index].key + "`");
      }
    }
    return record;
  }
  // The array form gives fields by position: ["u","p"] for SavedCredentials sets username "u" and
  // password "p".
  if (kind_of(v) == Kind::Array) {
    const auto& items = items_of(v);
    std::size_t index = 0;
    for (const auto& item : items) {
      if (index == N) {
        // E.g. three items for a two-field shape fail on the third, before it is read: "invalid
        // length 3, expected fewer elements in array".
        return fail("invalid length " + std::to_string(items.size()) + ", expected fewer elements in array");
      }
      if (auto ok = read_member(item, shape.fields[index], record); !ok) return fail(ok.error());
      ++index;
    }
    // E.g. ["a"] as a ContractOption gives "invalid length 1, expected struct ContractOption with
    // 2 elements"; AppConfig accepts a short array.
    if (index < N && !shape.defaults) {
      return fail("invalid length " + std::to_string(items.size()) + ", expected " + expecting + " with " +
                  std::to_string(N) + " elements");
    }
    return record;
  }
  // Any scalar, e.g. a string: "invalid type: string, expected struct AppConfig".
  return fail(invalid_type(v, expecting));
}

template <class R, std::size_t N>
Result<R> read_text(std::string_view text, const RecordShape<R, N>& shape) {
  auto tree = parse_tree(text);
  if (!tree) return fail(tree.error());
  return read_record(*tree, shape);
}

template <class R, std::size_t N>
Result<R> decode_arg(const json& args, std::string_view command, const RecordShape<R, N>& shape) {
  // Every record argument comes under this one key.
  constexpr std::string_view key = "config";
  // Arguments that are not an object read as the key missing, with the same message as an absent
  // key.
  if (!args.is_object()) return fail(missing_arg_error(command, key));
  auto found = args.find(key);
  if (found == args.end()) return fail(missing_arg_error(command, key));
  auto record = read_record(*found, shape);
  // E.g. "invalid args `config` for command `cmd`: missing field `username`".
  if (!record) return fail(invalid_arg_error(command, key, record.error()));
  return record;
}

// ---------------------------------------------------------------------------------------------
// Writing.

void append_string(std::string& out, const std::string& text) {
  // No indent, ASCII not forced, and bytes that are not valid UTF-8 replaced rather than thrown
  // on, so any text can be written.
  out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_option(std::string& out, const ContractOption& option) {
  // Keys are written in CONTRACT_OPTION's order, so the text reads back through the same shape.
  out += "{\"value\":";
  append_string(out, option.value);
  out += ",\"name\":";
  append_string(out, option.name);
  out += '}';
}

}  // namespace

Result<AppConfig> parse_app_config(std::string_view text) { return read_text(text, APP_CONFIG); }

Result<std::vector<ContractOption>> parse_contract_list(std::string_view text) {
  auto tree = parse_tree(text);
  if (!tree) return fail(tree.error());
  // Only a top-level array is a list: an object gives "invalid type: map, expected a sequence",
  // and one bad item fails the whole list.
  if (tree->kind != Kind::Array) return fail(invalid_type(*tree, "a sequence"));
  std::vector<ContractOption> list;
  list.reserve(tree->items.size());
  for (const auto& item : tree->items) {
    // Each item must be a ContractOption with both keys, given as an object or a two-item array.
    auto option = read_record(item, CONTRACT_OPTION);
    if (!option) return fail(option.error());
    list.push_back(std::move(*option));
  }
  return list;
}

Result<SavedCredentials> parse_saved_credentials(std::string_view text) {
  return read_text(text, SAVED_CREDENTIALS);
}
// TableLayout and Layout share the same two keys but are separate record types.
Result<TableLayout> parse_table_layout(std::string_view text) { return read_text(text, TABLE_LAYOUT); }
Result<Layout> parse_layout(std::string_view text) { return read_text(text, LAYOUT); }
Result<UploadConfig> parse_upload_config(std::string_view text) { return read_text(text, UPLOAD_CONFIG); }
Result<RemoveConfig> parse_remove_config(std::string_view text) { return read_text(text, REMOVE_CONFIG); }
Result<BillingConfig> parse_billing_config(std::string_view text) { return read_text(text, BILLING_CONFIG); }

Result<AppConfig> decode_app_config_arg(const json& args, std::string_view command) {
  return decode_arg(args, command, APP_CONFIG);
}
Result<UploadConfig> decode_upload_config_arg(const json& args, std::string_view command) {
  return decode_arg(args, command, UPLOAD_CONFIG);
}
Result<RemoveConfig> decode_remove_config_arg(const json& args, std::string_view command) {
  return decode_arg(args, command, REMOVE_CONFIG);
}
Result<BillingConfig> decode_billing_config_arg(const json& args, std::string_view command) {
  return decode_arg(args, command, BILLING_CONFIG);
}

Result<std::string> decode_string_arg(const json& args, std::string_view command, std::string_view key) {
  // Follows the same rules as decode_arg, for one string argument under a key the caller names.
  if (!args.is_object()) return fail(missing_arg_error(command, key));
  auto found = args.find(key);
  if (found == args.end()) return fail(missing_arg_error(command, key));
  std::string text;
  if (auto ok = read_field(*found, text); !ok) return fail(invalid_arg_error(command, key, ok.error()));
  return text;
}

std::string missing_arg_error(std::string_view command, std::string_view key) {
  // E.g. ("cmd", "config") gives "invalid args `config` for command `cmd`: command cmd missing
  // required key config".
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
         std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(message);
}

std::string write_app_config(const AppConfig& config) {
  // Writes the same two keys that parse_app_config reads, always both.
  std::string out = "{\"remember\":";
  append_bool(out, config.remember);
  out += ",\"headless\":";
  append_bool(out, config.headless);
  out += '}';
  return out;
}

std::string write_contract_option(const ContractOption& option) {
  std::string out;
  append_option(out, option);
  return out;
}

// An empty list writes "[]".
std::string write_contract_list(const std::vector<ContractOption>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out += ',';
    append_option(out, list[i]);
  }
  out += ']';
  return out;
}

std::string write_saved_credentials(const SavedCredentials& credentials) {
  std::string out = "{\"username\":";
  append_string(out, credentials.username);
  out += ",\"password\":";
  append_string(out, credentials.password);
  out += '}';
  return out;
}

std::string saved_credentials_reply(const std::optional<SavedCredentials>& credentials) {
  // When there are no saved credentials, the answer is the JSON literal null.
  return credentials ? write_saved_credentials(*credentials) : std::string("null");
}

// E.g. success with a count of 3 and no error gives {"success":true,"count":3,"error":null}.
std::string task_result_reply(const TaskResult& result) {
  std::string out = "{\"success\":";
  append_bool(out, result.success);
  out += ",\"count\":" + std::to_string(result.count) + ",\"error\":";
  if (result.error) {
    // The error text is escaped like any string; null stands for no error.
    append_string(out, *result.error);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

}  // namespace morvane
