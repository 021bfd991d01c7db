/*
 * Reads the first sheet of an xlsx package. locate_first_sheet follows the package and workbook
 * relationships to the sheet part and the shared strings part; open_first_sheet starts streaming
 * the sheet and loads the shared strings; walk_cells turns the sheet XML into RawCell values as
 * the bytes arrive. CellTexts checks each value against its cell type and renders it as text.
 * scan_column finds a header on the first row that has text and counts or keeps the cells below
 * it, falling back to collect_cells, which sorts and deduplicates, when cells come out of order.
 */
#include "workbook/xlsx_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "workbook/xml_scan.hpp"

namespace morvane::xlsx {
namespace {

// The largest row and column a spreadsheet allows; references beyond them are refused.
constexpr std::uint32_t kMaxRow = 1048576;
constexpr std::uint32_t kMaxColumn = 16384;
// Marks "header not found yet"; no real column reaches this value.
constexpr std::uint32_t kNoColumn = std::numeric_limits<std::uint32_t>::max();

ReadError open_error(std::string detail) { return {Failure::open, std::move(detail)}; }
ReadError sheet_error(std::string detail) { return {Failure::sheet, std::move(detail)}; }

// A part that hit the decompression cap refuses the whole package; any other failure belongs to
// the step that read the part.
ReadError part_error(const PartError& e, Failure step) {
  // A part over the decompression cap is tagged as an open failure whatever step read it.
  return {e.over_limit ? Failure::open : step, e.message};
}

// Name tests on the hot path: a compile-time length keeps the comparison inline.
template <std::size_t N>
bool is(std::string_view s, const char (&literal)[N]) {
  // N counts the literal's terminating NUL, hence N - 1.
  return s.size() == N - 1 && std::memcmp(s.data(), literal, N - 1) == 0;
}

// Strips the four XML whitespace characters from both ends.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// ---- package structure -------------------------------------------------------------------

struct Relationship {
  std::string id;
  std::string type;
  std::string target;
  bool external = false;
};

// Collects every Relationship element, whatever its namespace prefix. Attribute values are
// decoded; unknown attributes are ignored and missing ones stay empty. external is set only when
// TargetMode is exactly "External".
std::expected<std::vector<Relationship>, std::string> parse_relationships(std::string_view doc) {
  std::vector<Relationship> rels;
  XmlScanner x(doc);
  std::string decoded;
  for (;;) {
    auto ev = x.next();
    if (ev == XmlScanner::Event::eof) break;
    if (ev == XmlScanner::Event::error) return std::unexpected(x.error());
    if (ev != XmlScanner::Event::start || x.local_name() != "Relationship") continue;
    Relationship rel;
    for (const auto& a : x.attributes()) {
      decoded.clear();
      if (!x.decode_attribute(a.raw, decoded)) return std::unexpected(x.error());
      if (a.qname == "Id") rel.id = decoded;
      else if (a.qname == "Type") rel.type = decoded;
      else if (a.qname == "Target") rel.target = decoded;
      else if (a.qname == "TargetMode") rel.external = decoded == "External";
    }
    rels.push_back(std::move(rel));
  }
  return rels;
}

// "xl/workbook.xml" gives "xl/"; a name without a slash gives the empty folder.
std::string directory_of(const std::string& part) {
  auto slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relationship target resolved against the folder of the part that holds it.
std::string resolve_target(const std::string& base_dir, const std::string& target) {
  // A leading slash makes the target package-absolute. ".." pops one segment and is dropped at the
  // root instead of escaping the package: base "xl/" with "../../a" gives "a", and with
  // "worksheets/./sheet1.xml" gives "xl/worksheets/sheet1.xml".
  std::string joined = target.starts_with('/') ? target.substr(1) : base_dir + target;
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The condition admits start == size so a trailing empty segment is seen; the loop ends through
  // the break.
  while (start <= joined.size()) {
    auto slash = joined.find('/', start);
    std::string seg = joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(std::move(seg));
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

// Matches the last segment of a relationship type URI: ".../officeDocument" matches, while
// "officeDocument" alone and ".../xofficeDocument" do not.
bool type_is(const std::string& type, std::string_view last_segment) {
  return type.size() > last_segment.size() && type.ends_with(last_segment) &&
         type[type.size() - last_segment.size() - 1] == '/';
}

struct FirstSheet {
  std::string sheet_part;
  std::string shared_strings_part;  // empty when the workbook has none
  bool date1904 = false;
};

// Returns no_sheets only when the sheets element is empty; every other problem in the workbook
// part or the root relationships is an open failure.
ReadResult<FirstSheet> locate_first_sheet(ZipPackage& pkg) {
  std::string workbook_part;
  // A package without root relationships is still read through the default workbook name; any
  // other read failure of that part is fatal.
  auto root_rels = pkg.read("_rels/.rels");
  if (root_rels) {
    auto rels = parse_relationships(*root_rels);
    if (!rels) return std::unexpected(open_error("package relationships: " + rels.error()));
    for (const auto& r : *rels) {
      if (type_is(r.type, "officeDocument") && !r.external) {
        workbook_part = resolve_target("", r.target);
        break;
      }
    }
  } else if (!root_rels.error().missing) {
    return std::unexpected(part_error(root_rels.error(), Failure::open));
  }
  // Also used when the root relationships name no internal officeDocument.
  if (workbook_part.empty()) workbook_part = "xl/workbook.xml";

  auto workbook = pkg.read(workbook_part);
  if (!workbook) return std::unexpected(part_error(workbook.error(), Failure::open));

  FirstSheet out;
  std::string first_sheet_id;
  std::size_t sheet_count = 0;
  {
    XmlScanner x(*workbook);
    bool root_checked = false;
    bool in_sheets = false;
    std::string decoded;
    for (;;) {
      auto ev = x.next();
      if (ev == XmlScanner::Event::eof) break;
      if (ev == XmlScanner::Event::error) return std::unexpected(open_error("workbook part: " + x.error()));
      if (ev == XmlScanner::Event::end) {
        if (x.local_name() == "sheets") in_sheets = false;
        continue;
      }
      if (ev != XmlScanner::Event::start) continue;
      auto name = x.local_name();
      // The first start element must be the workbook root; anything else is refused before any
      // sheet is looked at.
      if (!root_checked) {
        if (name != "workbook") return std::unexpected(open_error("workbook part has no workbook element"));
        root_checked = true;
        continue;
      }
      if (name == "workbookPr") {
        for (const auto& a : x.attributes())
          if (a.qname == "date1904") out.date1904 = a.raw == "1" || a.raw == "true";
      } else if (name == "sheets") {
        in_sheets = true;
      } else if (in_sheets && name == "sheet") {
        // Every sheet is counted, but only the first one's relationship id is recorded.
        if (sheet_count++ == 0) {
          for (const auto& a : x.attributes()) {
            // The relationship id is the prefixed "id" attribute (r:id); "sheetId" is another one.
            if (a.local == "id" && a.qname != a.local) {
              decoded.clear();
              if (!x.decode_attribute(a.raw, decoded)) return std::unexpected(open_error("workbook part: " + x.error()));
              first_sheet_id = decoded;
            }
          }
        }
      }
    }
  }
  if (sheet_count == 0) return std::unexpected(ReadError{Failure::no_sheets, {}});
  // A first sheet without an r:id cannot be resolved, even though later sheets might have one.
  if (first_sheet_id.empty()) return std::unexpected(sheet_error("the first sheet names no relationship"));

  const std::string dir = directory_of(workbook_part);
  // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels".
  const std::string rels_part = dir + "_rels/" + workbook_part.substr(dir.size()) + ".rels";
  auto wb_rels_bytes = pkg.read(rels_part);
  if (!wb_rels_bytes) return std::unexpected(part_error(wb_rels_bytes.error(), Failure::sheet));
  auto wb_rels = parse_relationships(*wb_rels_bytes);
  if (!wb_rels) return std::unexpected(sheet_error("workbook relationships: " + wb_rels.error()));
  for (const auto& r : *wb_rels) {
    // The first relationship with the id wins; later duplicates are ignored.
    if (r.id == first_sheet_id && out.sheet_part.empty()) {
      if (r.external) return std::unexpected(sheet_error("the first sheet lies outside the package"));
      out.sheet_part = resolve_target(dir, r.target);
    }
    // The first internal sharedStrings relationship wins.
    if (type_is(r.type, "sharedStrings") && !r.external && out.shared_strings_part.empty())
      out.shared_strings_part = resolve_target(dir, r.target);
  }
  if (out.sheet_part.empty())
    return std::unexpected(sheet_error("relationship '" + first_sheet_id + "' of the first sheet is missing"));
  return out;
}

// ---- shared strings ----------------------------------------------------------------------

struct SharedStrings {
  // All texts in one buffer with end offsets, instead of one string per entry. "ab", "", "c" give
  // arena "abc" and ends {2, 2, 3}; at(1) is the empty range from 2 to 2.
  std::string arena;
  std::vector<std::size_t> ends;  // string k is arena[ends[k-1], ends[k])
  std::size_t size() const { return ends.size(); }
  std::string_view at(std::size_t k) const {
    std::size_t begin = k == 0 ? 0 : ends[k - 1];
    return std::string_view(arena).substr(begin, ends[k] - begin);
  }
};

// The text of each <si>: its <t>, or its rich-text runs joined; phonetic runs are not shown.
ReadResult<SharedStrings> load_shared_strings(ZipPackage& pkg, const std::string& part) {
  SharedStrings sst;
  // No shared strings part, or a missing one, gives an empty table; a cell that then refers to an
  // index fails in shared_index.
  if (part.empty()) return sst;
  auto bytes = pkg.read(part);
  if (!bytes) {
    if (bytes.error().missing) return sst;
    return std::unexpected(part_error(bytes.error(), Failure::sheet));
  }
  // An estimate only; the arena grows past it when needed.
  sst.arena.reserve(bytes->size() / 2);
  XmlScanner x(*bytes);
  bool in_si = false;
  bool in_t = false;
  // Counts nested phonetic runs so that their <t> elements are skipped.
  int phonetic_depth = 0;
  std::size_t si_start = 0;
  for (;;) {
    auto ev = x.next();
    if (ev == XmlScanner::Event::eof) break;
    if (ev == XmlScanner::Event::error) return std::unexpected(sheet_error("shared strings: " + x.error()));
    auto name = x.local_name();
    if (ev == XmlScanner::Event::start) {
      if (is(name, "si")) {
        in_si = true;
        si_start = sst.arena.size();
      } else if (in_si && is(name, "rPh")) {
        ++phonetic_depth;
      } else if (in_si && is(name, "t") && phonetic_depth == 0) {
        in_t = true;
      }
    } else if (ev == XmlScanner::Event::end) {
      if (is(name, "t")) {
        in_t = false;
      } else if (is(name, "rPh") && phonetic_depth > 0) {
        --phonetic_depth;
      } else if (is(name, "si") && in_si) {
        // Only this entry's text, from si_start to the arena's end, goes through the escape
        // decoding; earlier entries are not touched again.
        decode_xstring_escapes(sst.arena, si_start);
        sst.ends.push_back(sst.arena.size());
        in_si = false;
      }
    } else if (ev == XmlScanner::Event::text && in_t) {
      if (!x.append_text(sst.arena)) return std::unexpected(sheet_error("shared strings: " + x.error()));
    }
  }
  return sst;
}

// ---- cells -------------------------------------------------------------------------------

enum class CellType : std::uint8_t { number, shared, inline_text, formula_text, boolean, error, date };

// value points into the sheet bytes, the accumulator's buffer or the reused inline text, so it is
// valid only during the on_cell call.
struct RawCell {
  std::uint32_t row;
  std::uint32_t column;
  CellType type;
  std::string_view value;  // the <v> text, or the decoded inline text
};

// Accepts a leading '+', which from_chars rejects, and surrounding whitespace; refuses trailing
// text, infinity and NaN. "+1.5 " gives 1.5.
std::optional<double> parse_number(std::string_view s) {
  s = trim(s);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Days from 1970-01-01 in the proleptic Gregorian calendar, counting years from March so that the
// leap day ends a year. 1970-01-01 traces to era 4, yoe 369, doy 306, doe 135080, and 584388 +
// 135080 - 719468 = 0.
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Reads exactly count digits and consumes them; on failure s is left as it was.
bool read_digits(std::string_view& s, std::size_t count, unsigned& out) {
  if (s.size() < count) return false;
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  s.remove_prefix(count);
  return true;
}

// An ISO 8601 date cell ("2024-01-31", "2024-01-31T12:00:00", "12:00:00") as its serial day number.
std::optional<double> iso_to_serial(std::string_view s, bool date1904) {
  s = trim(s);
  double days = 0;
  bool have_date = false;
  unsigned y = 0, mo = 0, d = 0;
  // A date is recognised by its length and the '-' at index 4; anything else is read as a time
  // only.
  if (s.size() >= 10 && s[4] == '-') {
    if (!read_digits(s, 4, y) || s.empty() || s[0] != '-') return std::nullopt;
    s.remove_prefix(1);
    if (!read_digits(s, 2, mo) || s.empty() || s[0] != '-') return std::nullopt;
    s.remove_prefix(1);
    if (!read_digits(s, 2, d) || mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
    have_date = true;
    long long base = date1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
    days = static_cast<double>(days_from_civil(y, mo, d) - base);
    // Serials before 1 March 1900 shift down one: 1900-02-28 is 60 days after the base and becomes
    // 59, while 1900-03-01 stays 61.
    if (!date1904 && days < 61) days -= 1;  // the 1900 system counts a 29 February 1900
    if (!s.empty() && s[0] == 'T') s.remove_prefix(1);
  }
  // A bare "Z" after a date is accepted as no time.
  if (!s.empty() && s != "Z") {
    unsigned h = 0, mi = 0, se = 0;
    if (!read_digits(s, 2, h) || s.empty() || s[0] != ':') return std::nullopt;
    s.remove_prefix(1);
    if (!read_digits(s, 2, mi)) return std::nullopt;
    double frac = 0;
    if (!s.empty() && s[0] == ':') {
      s.remove_prefix(1);
      if (!read_digits(s, 2, se)) return std::nullopt;
      if (!s.empty() && s[0] == '.') {
        std::size_t k = 1;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
        // The substring starts at the '.', so ".5" becomes "0.5".
        auto f = parse_number(std::string("0") + std::string(s.substr(0, k)));
        if (!f) return std::nullopt;
        frac = *f;
        s.remove_prefix(k);
      }
    }
    // Any other suffix, such as a time zone offset, refuses the value, and text() then shows the
    // raw cell value.
    if (!s.empty() && s != "Z") return std::nullopt;
    // Hour 24 and second 60 are allowed.
    if (h > 24 || mi > 59 || se > 60) return std::nullopt;
    // "12:00:00" adds 43200 / 86400 = 0.5 day.
    days += (h * 3600.0 + mi * 60.0 + se + frac) / 86400.0;
  } else if (!have_date) {
    return std::nullopt;
  }
  return days;
}

// Holds a reference to the shared strings, so the table must outlive it; text() shares one scratch
// buffer between calls.
class CellTexts {
 public:
  CellTexts(const SharedStrings& sst, bool date1904) : sst_(sst), date1904_(date1904) {}

  // Whether the cell shows a non-empty text; fails on a value its type cannot hold.
  std::expected<bool, std::string> non_empty(const RawCell& c) const {
    // An empty shared string is empty text; numbers and booleans always show text once valid;
    // other types are judged by their raw value.
    switch (c.type) {
      case CellType::shared: {
        auto index = shared_index(c);
        if (!index) return std::unexpected(index.error());
        return !sst_.at(*index).empty();
      }
      case CellType::number:
        if (!parse_number(c.value)) return std::unexpected(where(c) + "holds no valid number");
        return true;
      case CellType::boolean: {
        auto v = trim(c.value);
        if (v != "0" && v != "1" && v != "true" && v != "false")
          return std::unexpected(where(c) + "holds no valid boolean");
        return true;
      }
      default:
        return !c.value.empty();
    }
  }

  // The cell's text; valid until the next call. Call only after non_empty succeeded.
  std::string_view text(const RawCell& c) {
    switch (c.type) {
      case CellType::shared:
        // The index was checked by non_empty, so it is dereferenced without a check.
        return sst_.at(*shared_index(c));
      case CellType::number:
        scratch_ = format_number(*parse_number(c.value));
        return scratch_;
      case CellType::boolean: {
        auto v = trim(c.value);
        // Booleans always show as "true" or "false", whichever of the four forms the file used.
        return v == "1" || v == "true" ? "true" : "false";
      }
      case CellType::error:
        return trim(c.value);
      case CellType::date: {
        auto serial = iso_to_serial(c.value, date1904_);
        // A date that does not parse is shown as written.
        if (!serial) return c.value;
        scratch_ = format_number(*serial);
        return scratch_;
      }
      case CellType::formula_text:
        // Escapes are decoded into scratch only when "_x" occurs, so plain formula text is
        // returned without a copy.
        if (c.value.find("_x") != std::string_view::npos) {
          scratch_.assign(c.value);
          decode_xstring_escapes(scratch_);
          return scratch_;
        }
        return c.value;
      case CellType::inline_text:
        return c.value;
    }
    return c.value;
  }

 private:
  // The column is the 1-based number from parse_cell_ref, not its letters.
  static std::string where(const RawCell& c) {
    return "cell at row " + std::to_string(c.row) + ", column " + std::to_string(c.column) + " ";
  }
  std::expected<std::size_t, std::string> shared_index(const RawCell& c) const {
    auto v = trim(c.value);
    std::size_t index = 0;
    // from_chars takes no sign, so "-1" is refused as no valid index.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), index);
    if (ec != std::errc() || end != v.data() + v.size())
      return std::unexpected(where(c) + "holds no valid shared string index");
    if (index >= sst_.size())
      return std::unexpected(where(c) + "refers to shared string " + std::to_string(index) + " of " +
                             std::to_string(sst_.size()));
    return index;
  }

  const SharedStrings& sst_;
  bool date1904_;
  std::string scratch_;
};

// "B12" -> column 2, row 12.
bool parse_cell_ref(std::string_view ref, std::uint32_t& row, std::uint32_t& column) {
  std::size_t i = 0;
  std::uint32_t col = 0;
  while (i < ref.size() && i < 4) {
    char ch = ref[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') break;
    col = col * 26 + static_cast<std::uint32_t>(ch - 'A' + 1);
    ++i;
  }
  if (i == 0 || col > kMaxColumn) return false;
  std::uint32_t r = 0;
  std::size_t digits_start = i;
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9' && i - digits_start < 8) {
    r = r * 10 + static_cast<std::uint32_t>(ref[i] - '0');
    ++i;
  }
  // The digits must end the reference, so "A1B" or "A" is refused.
  if (i == digits_start || i != ref.size() || r < 1 || r > kMaxRow) return false;
  row = r;
  column = col;
  return true;
}

// Accepts surrounding whitespace; refuses a sign, trailing text and rows outside 1 to kMaxRow.
bool parse_row_number(std::string_view s, std::uint32_t& row) {
  s = trim(s);
  std::uint32_t r = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), r);
  if (ec != std::errc() || end != s.data() + s.size() || r < 1 || r > kMaxRow) return false;
  row = r;
  return true;
}

// Keeps a value as a view into the scanner's bytes while it arrives as one plain text event; a
// second piece, or text the scanner does not report as plain, moves it into buffer.
struct TextAccumulator {
  std::string_view view;
  std::string buffer;
  bool in_buffer = false;
  void reset() {
    view = {};
    buffer.clear();
    in_buffer = false;
  }
  bool add(XmlScanner& x) {
    if (!in_buffer && view.empty() && x.text_is_plain()) {
      view = x.raw_text();
      return true;
    }
    if (!in_buffer) {
      buffer.assign(view);
      in_buffer = true;
    }
    return x.append_text(buffer);
  }
  std::string_view get() const { return in_buffer ? std::string_view(buffer) : view; }
};

// What on_cell returns: stop ends the walk without reading the remaining cells.
enum class Flow { go_on, stop };

// A sheet part that is all there.
struct WholeDocument {
  std::string_view bytes;
  // The offset is ignored: the whole part is returned at once, marked complete.
  std::expected<StreamedPart::View, PartError> wait_beyond(std::size_t) const {
    return StreamedPart::View{bytes, true};
  }
};

// Walks the cells of a sheet part in document order, parsing what has arrived while the rest
// is still being decompressed; on_cell returns std::expected<Flow, std::string>.
template <class Feed, class OnCell>
std::expected<void, ReadError> walk_cells(Feed& feed, OnCell&& on_cell) {
  // The first view of the part; seen records how many bytes the scanner holds, and a more event
  // asks for bytes beyond it.
  auto first = feed.wait_beyond(0);
  if (!first) return std::unexpected(part_error(first.error(), Failure::sheet));
  std::size_t seen = first->bytes.size();
  XmlScanner x(first->bytes, first->complete);
  bool in_sheet_data = false, in_row = false, in_cell = false;
  bool in_v = false, in_is = false, in_t = false, has_v = false, has_is = false;
  int phonetic_depth = 0;
  std::uint32_t row = 0, column = 0, cell_row = 0;
  CellType type = CellType::number;
  TextAccumulator v;
  std::string inline_text;
  for (;;) {
    auto ev = x.next();
    switch (ev) {
      case XmlScanner::Event::eof:
        return {};
      case XmlScanner::Event::error:
        return std::unexpected(sheet_error(x.error()));
      case XmlScanner::Event::more: {
        auto view = feed.wait_beyond(seen);
        if (!view) return std::unexpected(part_error(view.error(), Failure::sheet));
        seen = view->bytes.size();
        x.extend(view->bytes, view->complete);
        break;
      }
      case XmlScanner::Event::text:
        if (in_v) {
          if (!v.add(x)) return std::unexpected(sheet_error(x.error()));
        } else if (in_t) {
          if (!x.append_text(inline_text)) return std::unexpected(sheet_error(x.error()));
        }
        break;
      case XmlScanner::Event::start: {
        auto name = x.local_name();
        // Elements before sheetData are skipped; inside it only row starts matter outside a row,
        // and only cell starts outside a cell.
        if (!in_sheet_data) {
          in_sheet_data = is(name, "sheetData");
        } else if (!in_row) {
          if (!is(name, "row")) break;
          in_row = true;
          // A row without r follows the previous one: after r="3", the next row without r is 4.
          std::uint32_t r = row + 1;
          for (const auto& a : x.attributes())
            if (is(a.qname, "r") && !parse_row_number(a.raw, r))
              return std::unexpected(sheet_error("row number '" + std::string(a.raw) + "' is not valid"));
          // Catches a row without r following row kMaxRow.
          if (r > kMaxRow) return std::unexpected(sheet_error("too many rows"));
          row = r;
          // Cells without r in this row are numbered from 1 onward.
          column = 0;
        } else if (!in_cell) {
          if (!is(name, "c")) break;
          in_cell = true;
          // Each cell starts from scratch, so no state leaks from the previous one.
          has_v = has_is = in_v = in_is = in_t = false;
          phonetic_depth = 0;
          v.reset();
          inline_text.clear();
          type = CellType::number;
          bool have_ref = false;
          for (const auto& a : x.attributes()) {
            if (is(a.qname, "r")) {
              std::uint32_t r = 0, c = 0;
              if (!parse_cell_ref(a.raw, r, c))
                return std::unexpected(sheet_error("cell reference '" + std::string(a.raw) + "' is not valid"));
              cell_row = r;
              column = c;
              have_ref = true;
            } else if (is(a.qname, "t")) {
              auto t = a.raw;
              // A cell without t is a number; any unrecognised t value, such as "str", is treated
              // as formula text.
              if (is(t, "s")) type = CellType::shared;
              else if (is(t, "inlineStr")) type = CellType::inline_text;
              else if (is(t, "b")) type = CellType::boolean;
              else if (is(t, "e")) type = CellType::error;
              else if (is(t, "d")) type = CellType::date;
              else if (is(t, "n")) type = CellType::number;
              else type = CellType::formula_text;
            }
          }
          // A cell without r takes the current row and the column after the previous cell: after
          // "C2", it is column 4.
          if (!have_ref) {
            cell_row = row;
            if (++column > kMaxColumn) return std::unexpected(sheet_error("too many columns"));
          }
        } else if (is(name, "v") && !in_is) {
          in_v = has_v = true;
        } else if (is(name, "is")) {
          in_is = has_is = true;
        } else if (in_is && is(name, "rPh")) {
          ++phonetic_depth;
        } else if (in_is && is(name, "t") && phonetic_depth == 0) {
          in_t = true;
        }
        break;
      }
      case XmlScanner::Event::end: {
        auto name = x.local_name();
        if (in_cell) {
          if (is(name, "v")) {
            in_v = false;
          } else if (is(name, "t")) {
            in_t = false;
          } else if (is(name, "rPh")) {
            if (phonetic_depth > 0) --phonetic_depth;
          } else if (is(name, "is")) {
            in_is = false;
          } else if (is(name, "c")) {
            in_cell = false;
            RawCell cell{cell_row, column, type, {}};
            // The inline text is used when the type says inlineStr or when there is no <v>;
            // otherwise <v> wins, and an inlineStr cell with a <v> is read as formula text.
            if (has_is && (type == CellType::inline_text || !has_v)) {
              decode_xstring_escapes(inline_text);
              cell.type = CellType::inline_text;
              cell.value = inline_text;
            } else if (has_v) {
              cell.value = v.get();
              if (type == CellType::inline_text) cell.type = CellType::formula_text;
              // A blank value is dropped unless it is formula text, where whitespace is the shown
              // text.
              if (cell.type != CellType::formula_text && trim(cell.value).empty()) cell.value = {};
            }
            if (cell.value.empty()) break;  // shows the empty text
            auto flow = on_cell(cell);
            if (!flow) return std::unexpected(sheet_error(flow.error()));
            // A stop leaves the remaining bytes unread; callers that need the part checked must
            // wait for it themselves.
            if (*flow == Flow::stop) return {};
          }
        } else if (in_row && is(name, "row")) {
          in_row = false;
        } else if (in_sheet_data && is(name, "sheetData")) {
          return {};  // nothing after the cell data matters
        }
        break;
      }
    }
  }
}

// Owns the shared strings that CellTexts refers to, so it must outlive any walk over the sheet.
struct OpenedSheet {
  SharedStrings sst;
  bool date1904;
  std::unique_ptr<StreamedPart> sheet;
};

ReadResult<OpenedSheet> open_first_sheet(const std::string& path, const Limits& limits) {
  auto pkg = ZipPackage::open(path, limits);
  if (!pkg) return std::unexpected(open_error(pkg.error()));
  auto first = locate_first_sheet(*pkg);
  if (!first) return std::unexpected(first.error());
  // The sheet decompresses on a helper thread while the shared strings are read here.
  auto sheet = pkg->stream(first->sheet_part);
  if (!sheet) return std::unexpected(part_error(sheet.error(), Failure::sheet));
  auto sst = load_shared_strings(*pkg, first->shared_strings_part);
  if (!sst) return std::unexpected(sst.error());
  return OpenedSheet{std::move(*sst), first->date1904, std::move(*sheet)};
}

// Every non-empty cell, sorted by position; of two cells at one position the later one counts.
ReadResult<std::vector<SheetCell>> collect_cells(OpenedSheet& s) {
  // Waits for the whole part, so the walk never asks for more bytes.
  auto whole = s.sheet->wait_all();
  if (!whole) return std::unexpected(part_error(whole.error(), Failure::sheet));
  WholeDocument doc{*whole};
  CellTexts texts(s.sst, s.date1904);
  std::vector<SheetCell> cells;
  bool ordered = true;
  auto walked = walk_cells(doc, [&](const RawCell& c) -> std::expected<Flow, std::string> {
    auto ne = texts.non_empty(c);
    if (!ne) return std::unexpected(ne.error());
    if (!*ne) return Flow::go_on;
    if (!cells.empty()) {
      const auto& last = cells.back();
      // Tracks whether positions strictly increase; only then can the sort and dedupe be skipped.
      if (c.row < last.row || (c.row == last.row && c.column <= last.column)) ordered = false;
    }
    cells.push_back({c.row, c.column, std::string(texts.text(c))});
    return Flow::go_on;
  });
  if (!walked) return std::unexpected(walked.error());
  if (!ordered) {
    // A stable sort keeps document order among cells at one position, so the later one comes last.
    // A1 "x", B1, A1 "y" sort to A1 "x", A1 "y", B1, and the dedupe keeps "y".
    std::stable_sort(cells.begin(), cells.end(), [](const SheetCell& a, const SheetCell& b) {
      return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    std::vector<SheetCell> unique;
    unique.reserve(cells.size());
    for (auto& c : cells) {
      if (!unique.empty() && unique.back().row == c.row && unique.back().column == c.column)
        unique.back() = std::move(c);
      else
        unique.push_back(std::move(c));
    }
    cells = std::move(unique);
  }
  return cells;
}

}  // namespace

// Lays the shortest round-trip digits out without an exponent. 1234.5 gives "1.2345e+03": digits
// "12345", point 4, so "1234.5". 0.00125 gives point -2, so "0.00125". 1e20 gives "1" and twenty
// zeros.
std::string format_number(double value) {
  if (value == 0 || !std::isfinite(value)) return "0";  // -0 shows as 0
  // The shortest round-trip digits come from the scientific form; they are then laid out
  // without an exponent (fixed notation would print every digit of a large number exactly).
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "0";
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars takes '-' but not '+', so the plus sign of the exponent is removed first.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const long point = static_cast<long>(exponent) + 1;  // digits before the decimal point
  const long n = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
  return out;
}

// Every non-empty cell of the first sheet, sorted and deduplicated.
ReadResult<std::vector<SheetCell>> read_first_sheet_cells(const std::string& path, const Limits& limits) {
  auto sheet = open_first_sheet(path, limits);
  if (!sheet) return std::unexpected(sheet.error());
  return collect_cells(*sheet);
}

// Streams the sheet and decides as the cells arrive; out-of-order cells make it read them all
// again through collect_cells.
ReadResult<ColumnScan> scan_column(const std::string& path, std::string_view header, bool keep_values,
                                   const Limits& limits) {
  auto sheet = open_first_sheet(path, limits);
  if (!sheet) return std::unexpected(sheet.error());

  // In a sheet whose cells come in row and column order, as every spreadsheet program writes
  // them, the header row and the column are known as the cells stream by.
  ColumnScan scan;
  CellTexts texts(sheet->sst, sheet->date1904);
  std::uint32_t header_row = 0, column = kNoColumn, last_row = 0, last_column = 0;
  bool disordered = false;
  auto walked = walk_cells(*sheet->sheet, [&](const RawCell& c) -> std::expected<Flow, std::string> {
    // last_row starts at 0 and rows start at 1, so the first cell always passes; a repeated or
    // earlier position stops the streamed pass.
    if (c.row < last_row || (c.row == last_row && c.column <= last_column)) {
      disordered = true;
      return Flow::stop;
    }
    last_row = c.row;
    last_column = c.column;
    auto ne = texts.non_empty(c);
    if (!ne) return std::unexpected(ne.error());
    if (!*ne) return Flow::go_on;
    // The header row is the row of the first cell with text, not necessarily row 1.
    if (header_row == 0) header_row = c.row;
    if (c.row == header_row) {
      // The header must match exactly, without trimming; the first matching cell sets the column.
      if (column == kNoColumn && texts.text(c) == header) column = c.column;
    } else if (c.column == column) {
      ++scan.count;
      if (keep_values) scan.values.emplace_back(texts.text(c));
    }
    return Flow::go_on;
  });
  if (!walked) return std::unexpected(walked.error());
  // The walk may end before the last bytes (at the end of the cell data): the part must still
  // decompress whole and pass its checksum, or the cells read are not to be trusted.
  if (auto whole = sheet->sheet->wait_all(); !whole) return std::unexpected(part_error(whole.error(), Failure::sheet));

  if (disordered) {
    // Rows or cells out of order (or repeated): sort them first.
    auto cells = collect_cells(*sheet);
    if (!cells) return std::unexpected(cells.error());
    // The streamed pass may have counted some cells before it stopped; they are dropped and the
    // count starts again.
    scan = ColumnScan{};
    header_row = cells->empty() ? 0 : cells->front().row;
    column = kNoColumn;
    for (const auto& c : *cells) {
      if (c.row == header_row) {
        if (column == kNoColumn && c.text == header) column = c.column;
      } else if (c.column == column) {
        ++scan.count;
        if (keep_values) scan.values.push_back(c.text);
      }
    }
  }
  // No cell with text means no header row.
  scan.sheet_empty = header_row == 0;
  scan.header_found = column != kNoColumn;
  // Without the header nothing below it counts, so the count and values are emptied.
  if (!scan.header_found) {
    scan.count = 0;
    scan.values.clear();
  }
  return scan;
}

}  // namespace morvane::xlsx
