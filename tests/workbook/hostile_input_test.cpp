// Workbooks built to hurt the reader: expansion bombs, document type declarations, lying sizes,
// part names held twice, and a randomized run over mutated workbooks. Each must end in an error
// text of its step (or a plain result), never in a crash, a hang or an unbounded allocation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "support/temp_dir.hpp"
#include "workbook/fixtures.hpp"
#include "workbook/survey_numbers.hpp"
#include "workbook/survey_scan.hpp"
#include "workbook/xlsx_reader.hpp"

namespace morvane {
namespace {

using testing::kHeader;
using testing::TempDir;

// English texts come from read_survey_numbers and Thai texts from validate_excel_file; the Open
// prefixes mark failures in opening the package and the Sheet prefixes failures while reading the
// sheet.
const std::string kOpenEn = "Failed to open Excel: ";
const std::string kOpenTh = "ไม่สามารถเปิดไฟล์ Excel: ";
const std::string kSheetEn = "Failed to read sheet: ";
const std::string kSheetTh = "ไม่สามารถอ่านชีต: ";

// The header in A1 and the number 1 in A2, so an intact package reads as the single survey number
// "1"; extra_rows goes inside sheetData after row 2.
std::string header_sheet(const std::string& extra_rows = "") {
  return testing::worksheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + kHeader +
                            "</t></is></c></row><row r=\"2\"><c r=\"A2\"><v>1</v></c></row>" + extra_rows);
}

// Runs both readers with the same limits and requires both to fail, the English text beginning
// with en_prefix and the Thai with th_prefix; detail_part, when given, must also appear in the
// English text.
void expect_both_fail_with(const std::filesystem::path& path, const std::string& en_prefix,
                           const std::string& th_prefix, const xlsx::Limits& limits = {},
                           const std::string& detail_part = "") {
  auto numbers = workbook_detail::read_survey_numbers(path.string(), limits);
  auto count = workbook_detail::validate_excel_file(path.string(), limits);
  ASSERT_FALSE(numbers.has_value());
  ASSERT_FALSE(count.has_value());
  EXPECT_TRUE(numbers.error().starts_with(en_prefix)) << numbers.error();
  EXPECT_TRUE(count.error().starts_with(th_prefix)) << count.error();
  if (!detail_part.empty()) {
    EXPECT_NE(numbers.error().find(detail_part), std::string::npos) << numbers.error();
  }
}

TEST(ExpansionCap, PartBeyondTheCapRefusesThePackage) {
  TempDir dir;
  // The first limit is the cap on one part and the second the cap on all parts together, here 1
  // MiB and 4 MiB.
  const xlsx::Limits small{1 << 20, 4 << 20};
  // A sheet of 2 MiB of blanks compresses to a few kilobytes.
  auto bomb = dir / "bomb.xlsx";
  // Two MiB of blanks after the sheet's closing tag compress to almost nothing, so the file is
  // under 64 KiB while its sheet part is over the 1 MiB cap.
  testing::write_zip(bomb, testing::package({{"S", header_sheet() + std::string(2 << 20, ' ')}}));
  ASSERT_LT(std::filesystem::file_size(bomb), 64u << 10);
  expect_both_fail_with(bomb, kOpenEn, kOpenTh, small, "expands beyond");
  // The same package reads under the ordinary limits.
  EXPECT_EQ(validate_excel_file(bomb.string()).value(), 1u);

  // Parts each under the cap that together pass the total cap.
  auto wide = dir / "wide.xlsx";
  // Each of the two parts is 900 KiB (921,600 bytes), under the 1 MiB part cap, while together
  // they pass the total cap of 1500 KiB (1,536,000 bytes); with the total raised to 4 MiB the same
  // package validates.
  std::string big_sst = testing::shared_strings({"<t>" + std::string(900 << 10, 'x') + "</t>"});
  testing::write_zip(wide, testing::package({{"S", header_sheet() + std::string(900 << 10, ' ')}}, big_sst));
  expect_both_fail_with(wide, kOpenEn, kOpenTh, xlsx::Limits{1 << 20, 1500 << 10}, "beyond the 1 MiB it may expand to");
  EXPECT_TRUE(workbook_detail::validate_excel_file(wide.string(), xlsx::Limits{1 << 20, 4 << 20}).has_value());
}

// A stream of the same byte produced on demand, so that a gigabyte cell never sits in memory.
struct Filler {
  // The part is head, then fill_size bytes of 'A', then tail; pos is the read position across all
  // three, so libzip pulls the part in pieces without it ever being built in memory.
  std::string head, tail;
  std::uint64_t fill_size;
  std::uint64_t pos = 0;
  std::uint64_t size() const { return head.size() + fill_size + tail.size(); }
};

// libzip's callback for a custom source: OPEN rewinds to the start, READ copies up to len bytes
// and returns how many, which is 0 once pos reaches size, and STAT reports the full size so the
// entry's uncompressed size is known.
zip_int64_t filler_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* f = static_cast<Filler*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      f->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      auto* out = static_cast<char*>(data);
      zip_uint64_t n = 0;
      while (n < len && f->pos < f->size()) {
        std::uint64_t p = f->pos;
        if (p < f->head.size()) {
          out[n++] = f->head[p];
          ++f->pos;
        } else if (p < f->head.size() + f->fill_size) {
          // The fill run is bounded both by the room left in the buffer and by the fill bytes
          // left, so a read never copies fill bytes into the tail's place.
          std::uint64_t run = std::min<std::uint64_t>(len - n, f->head.size() + f->fill_size - p);
          std::memset(out + n, 'A', run);
          n += run;
          f->pos += run;
        } else {
          out[n++] = f->tail[p - f->head.size() - f->fill_size];
          ++f->pos;
        }
      }
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = f->size();
      st->valid |= ZIP_STAT_SIZE;
      // For STAT libzip expects the size of the structure that was filled.
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return 2 * sizeof(int);
    case ZIP_SOURCE_SUPPORTS:
      // FREE is listed though the default case just answers 0, since the Filler lives on the
      // test's stack and nothing needs freeing.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return 0;
  }
}

TEST(ExpansionCap, GigabyteCellIsRefusedUnderTheOrdinaryLimits) {
  TempDir dir;
  auto path = dir / "huge-cell.xlsx";
  // The package is first written without its sheet, and the sheet is then added as the streamed
  // source, so the 1 GiB part is compressed without being held in memory.
  auto parts = testing::package({{"S", ""}});
  std::erase_if(parts, [](const auto& p) { return p.first == "xl/worksheets/sheet1.xml"; });
  testing::write_zip(path, parts);

  // header_sheet is cut before its closing "</sheetData></worksheet>" and row 3 is opened with an
  // inline string, so the fill lands inside the text of A3 and the tail closes everything again.
  std::string sheet = header_sheet("<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>");
  sheet.resize(sheet.size() - std::string("</sheetData></worksheet>").size());
  Filler filler{sheet, "</t></is></c></row></sheetData></worksheet>", std::uint64_t{1} << 30};
  int err = 0;
  zip_t* za = zip_open(path.c_str(), 0, &err);
  ASSERT_NE(za, nullptr);
  zip_source_t* src = zip_source_function(za, filler_callback, &filler);
  ASSERT_NE(src, nullptr);
  zip_int64_t idx = zip_file_add(za, "xl/worksheets/sheet1.xml", src, 0);
  ASSERT_GE(idx, 0);
  // Deflate at level 1 packs the repeated byte so well that the file stays under the 16 MiB the
  // next assertion allows.
  zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
  ASSERT_EQ(zip_close(za), 0);
  ASSERT_LT(std::filesystem::file_size(path), 16u << 20);

  auto numbers = read_survey_numbers(path.string());
  auto count = validate_excel_file(path.string());
  ASSERT_FALSE(numbers.has_value());
  ASSERT_FALSE(count.has_value());
  // One GiB is far above the 256 MiB part cap of the ordinary limits, so the read stops at the cap
  // and names the part.
  EXPECT_EQ(numbers.error(), kOpenEn + "part 'xl/worksheets/sheet1.xml' expands beyond the 256 MiB a part may hold");
  EXPECT_TRUE(count.error().starts_with(kOpenTh)) << count.error();
}

// Overwrites the uncompressed size of one entry in its local header and in the central directory.
void patch_uncompressed_size(std::string& zip_bytes, const std::string& name, std::uint32_t size) {
  // In each local header, marked "PK\x03\x04", the name length sits at offset 26, the name at 30
  // and the uncompressed size at 22; in each central directory entry, marked "PK\x01\x02", they
  // sit at 28, 46 and 24.
  auto put32 = [&](std::size_t at) { std::memcpy(zip_bytes.data() + at, &size, 4); };
  for (std::size_t p = 0; (p = zip_bytes.find("PK\x03\x04", p)) != std::string::npos; p += 4) {
    std::uint16_t name_len = 0;
    std::memcpy(&name_len, zip_bytes.data() + p + 26, 2);
    if (zip_bytes.compare(p + 30, name_len, name) == 0) put32(p + 22);
  }
  for (std::size_t p = 0; (p = zip_bytes.find("PK\x01\x02", p)) != std::string::npos; p += 4) {
    std::uint16_t name_len = 0;
    std::memcpy(&name_len, zip_bytes.data() + p + 28, 2);
    if (zip_bytes.compare(p + 46, name_len, name) == 0) put32(p + 24);
  }
}

TEST(ExpansionCap, SizeDeclaredTooSmallIsNotReadPast) {
  TempDir dir;
  auto path = dir / "liar.xlsx";
  testing::write_zip(path, testing::package({{"S", header_sheet() + std::string(8 << 20, ' ')}}));
  std::string bytes = testing::read_bytes(path);
  // Eight MiB of sheet is declared as 200 bytes, so a reader trusting the size would stop early;
  // the expected error shows it notices the extra data instead.
  patch_uncompressed_size(bytes, "xl/worksheets/sheet1.xml", 200);
  testing::write_bytes(path, bytes);
  auto numbers = read_survey_numbers(path.string());
  auto count = validate_excel_file(path.string());
  ASSERT_FALSE(numbers.has_value());
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(numbers.error(), kOpenEn + "part 'xl/worksheets/sheet1.xml' holds more data than its declared size");
  EXPECT_EQ(count.error(), kOpenTh + "part 'xl/worksheets/sheet1.xml' holds more data than its declared size");
}

TEST(Integrity, ChecksumMismatchFailsEvenWhenTheCellsReadFine) {
  TempDir dir;
  auto path = dir / "crc.xlsx";
  testing::write_zip(path, testing::package({{"S", header_sheet()}}));
  std::string bytes = testing::read_bytes(path);
  const std::string name = "xl/worksheets/sheet1.xml";
  std::uint32_t wrong = 0x12345678;
  // The CRC-32 field sits at offset 14 of the local header and 16 of the central entry; the same
  // wrong value goes in both, so the two headers agree with each other.
  for (std::size_t p = 0; (p = bytes.find("PK\x03\x04", p)) != std::string::npos; p += 4)
    if (bytes.compare(p + 30, name.size(), name) == 0) std::memcpy(bytes.data() + p + 14, &wrong, 4);
  for (std::size_t p = 0; (p = bytes.find("PK\x01\x02", p)) != std::string::npos; p += 4)
    if (bytes.compare(p + 46, name.size(), name) == 0) std::memcpy(bytes.data() + p + 16, &wrong, 4);
  testing::write_bytes(path, bytes);
  // With 1 MiB chunks the whole sheet arrives in one read, with 3-byte chunks in many; either way
  // the CRC fails at the sheet step and not at open, though every cell parsed.
  for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{3}}) {
    SCOPED_TRACE(chunk);
    const xlsx::Limits limits{std::size_t{256} << 20, std::size_t{512} << 20, chunk};
    EXPECT_EQ(workbook_detail::read_survey_numbers(path.string(), limits).error(), kSheetEn + "CRC error");
    EXPECT_EQ(workbook_detail::validate_excel_file(path.string(), limits).error(), kSheetTh + "CRC error");
  }
}

TEST(XmlHazards, DocumentTypeDeclarationsAreRefusedInEveryPart) {
  // Each entity repeats the one below it eight times, so lol3 would expand to 64 copies of lol;
  // the declaration must be refused before any expansion is tried.
  const std::string laughs =
      "<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>";
  const std::string external = "<!DOCTYPE x [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>";
  TempDir dir;
  struct Case {
    std::string name;
    std::vector<testing::Part> parts;
    std::string en, th;
  };
  // The parts are taken by value and the changed copy is returned, so base stays intact for every
  // case.
  auto with_replaced = [](std::vector<testing::Part> parts, const std::string& name, const std::string& bytes) {
    for (auto& p : parts)
      if (p.first == name) p.second = bytes;
    return parts;
  };
  auto base = testing::package({{"S", header_sheet()}}, testing::shared_strings({"<t>x</t>"}));
  // Each case replaces one part of an otherwise readable package: hazards in the sheet or shared
  // strings fail at the sheet step, the one in the workbook fails at open, and an entity used
  // without any declaration or a hundred thousand unclosed elements must fail as well.
  const std::vector<Case> cases = {
      {"sheet_entity_bomb",
       with_replaced(base, "xl/worksheets/sheet1.xml",
                     laughs + "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&lol3;</t></is></c></row>"
                              "</sheetData></worksheet>"),
       kSheetEn, kSheetTh},
      {"sheet_external_entity",
       with_replaced(base, "xl/worksheets/sheet1.xml",
                     external + "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&xxe;</t></is></c></row>"
                                "</sheetData></worksheet>"),
       kSheetEn, kSheetTh},
      {"undeclared_entity_without_dtd",
       with_replaced(base, "xl/worksheets/sheet1.xml",
                     "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&xxe;</t></is></c></row>"
                     "</sheetData></worksheet>"),
       kSheetEn, kSheetTh},
      {"shared_strings_entity_bomb",
       with_replaced(base, "xl/sharedStrings.xml", laughs + "<sst><si><t>&lol3;</t></si></sst>"), kSheetEn,
       kSheetTh},
      {"workbook_external_entity",
       with_replaced(base, "xl/workbook.xml", external + "<workbook><sheets><sheet name=\"&xxe;\"/></sheets></workbook>"),
       kOpenEn, kOpenTh},
      {"deep_nesting",
       with_replaced(base, "xl/worksheets/sheet1.xml",
                     "<worksheet><sheetData>" + [] {
                       std::string s;
                       for (int i = 0; i < 100000; ++i) s += "<a>";
                       return s;
                     }() + "</sheetData></worksheet>"),
       kSheetEn, kSheetTh},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / (c.name + ".xlsx");
    testing::write_zip(path, c.parts);
    expect_both_fail_with(path, c.en, c.th);
  }
}

// Gives one entry another name of the same length, in its local header and in the central
// directory: libzip itself will not write two entries of one name.
void rename_entry(std::string& zip_bytes, const std::string& from, const std::string& to) {
  // ASSERT inside a void helper only returns from the helper, so the caller checks
  // HasFatalFailure. Names of equal length keep every offset in the archive valid.
  ASSERT_EQ(from.size(), to.size());
  int renamed = 0;
  struct Header {
    const char* signature;
    std::size_t length_at, name_at;
  };
  for (const auto& [signature, length_at, name_at] : {Header{"PK\x03\x04", 26, 30}, Header{"PK\x01\x02", 28, 46}}) {
    for (std::size_t p = 0; (p = zip_bytes.find(signature, p)) != std::string::npos; p += 4) {
      std::uint16_t name_len = 0;
      std::memcpy(&name_len, zip_bytes.data() + p + length_at, 2);
      // The name length must match too, so a longer name that merely begins with from is left
      // alone.
      if (name_len == from.size() && zip_bytes.compare(p + name_at, name_len, from) == 0) {
        zip_bytes.replace(p + name_at, name_len, to);
        ++renamed;
      }
    }
  }
  // Exactly one local header and one central entry must be renamed.
  ASSERT_EQ(renamed, 2) << from;
}

TEST(DuplicateParts, APartNameHeldTwiceRefusesThePackage) {
  TempDir dir;
  const std::string sheet = "xl/worksheets/sheet1.xml";
  // The second copy lists another survey number, so a reader that took either copy would answer.
  const std::string other_sheet = testing::worksheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + kHeader +
                                                     "</t></is></c></row><row r=\"2\"><c r=\"A2\"><v>2</v></c></row>");
  // A copy of the workbook's relationships that points the first sheet at another part.
  auto ordinary = testing::package({{"S", header_sheet()}});
  std::string rels_copy =
      std::find_if(ordinary.begin(), ordinary.end(), [](const auto& p) { return p.first == "xl/_rels/workbook.xml.rels"; })
          ->second;
  // The copy points rId1 at sheet2.xml, which the third case adds, so a reader taking the wrong
  // copy would read the number 2.
  rels_copy.replace(rels_copy.find("sheet1.xml"), 10, "sheet2.xml");
  struct Case {
    std::string name;
    std::vector<testing::Part> before;                        // written before the workbook's own parts
    std::vector<testing::Part> after;                         // and after them
    std::vector<std::pair<std::string, std::string>> renames;  // then renamed: from, to
    std::string detail;                                       // empty: the package reads as usual
  };
  // Renamed entries give two identical names; the capitalised entries are stored as they are and
  // must still count as a second copy. In the third case the copy comes first in the archive, so a
  // reader taking the first entry of a name would be misled. The last two cases must read as
  // usual.
  const std::vector<Case> cases = {
      {"the first sheet twice",
       {},
       {{"xl/worksheets/sheetX.xml", other_sheet}},
       {{"xl/worksheets/sheetX.xml", sheet}},
       "the package holds two parts named 'xl/worksheets/sheet1.xml'"},
      {"the first sheet twice, once in capitals",
       {},
       {{"XL/Worksheets/Sheet1.xml", other_sheet}},
       {},
       "the package holds two parts named 'xl/worksheets/sheet1.xml' and 'XL/Worksheets/Sheet1.xml', which differ "
       "only in letter case"},
      {"the workbook's relationships twice, the other copy first",
       {{"xl/_rels/workbook.xml.relX", rels_copy}},
       {{"xl/worksheets/sheet2.xml", other_sheet}},
       {{"xl/_rels/workbook.xml.relX", "xl/_rels/workbook.xml.rels"}},
       "the package holds two parts named 'xl/_rels/workbook.xml.rels'"},
      {"a part the reader never opens, twice",
       {},
       {{"docProps/core.xml", "<cp:coreProperties/>"}, {"docProps/corX.xml", "<cp:coreProperties/>"}},
       {{"docProps/corX.xml", "docProps/core.xml"}},
       "the package holds two parts named 'docProps/core.xml'"},
      {"content types in other letter case",
       {},
       {{"[CONTENT_TYPES].XML", "<Types/>"}},
       {},
       "the package holds two parts named '[Content_Types].xml' and '[CONTENT_TYPES].XML', which differ only in "
       "letter case"},
      {"names that only begin alike",
       {},
       {{"xl/worksheets/sheet1.xml.bak", other_sheet},
        {"xl/worksheets/sheet10.xml", other_sheet},
        {"xl/worksheets/sheet1.xm", other_sheet}},
       {},
       ""},
      {"a folder entry twice", {}, {{"xl/", ""}, {"xm/", ""}}, {{"xm/", "xl/"}}, ""},
  };
  // A success becomes a marker text, so a case that reads when it should not shows in the failure
  // message instead of throwing from error().
  const auto error_of = [](const auto& result) { return result ? std::string("(read without error)") : result.error(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<testing::Part> parts = c.before;
    parts.insert(parts.end(), ordinary.begin(), ordinary.end());
    parts.insert(parts.end(), c.after.begin(), c.after.end());
    auto path = dir / "twice.xlsx";
    testing::write_zip(path, parts);
    if (!c.renames.empty()) {
      std::string bytes = testing::read_bytes(path);
      for (const auto& [from, to] : c.renames) rename_entry(bytes, from, to);
      // A failed rename ends the test here, before a package with only one copy is read as if it
      // held two.
      if (::testing::Test::HasFatalFailure()) return;
      testing::write_bytes(path, bytes);
    }
    auto numbers = read_survey_numbers(path.string());
    auto count = validate_excel_file(path.string());
    if (c.detail.empty()) {
      // Cases with no detail must give the single number of the ordinary sheet.
      EXPECT_EQ(numbers.value(), std::vector<std::string>{"1"});
      EXPECT_EQ(count.value(), 1u);
      continue;
    }
    EXPECT_EQ(error_of(numbers), kOpenEn + c.detail);
    EXPECT_EQ(error_of(count), kOpenTh + c.detail);
  }
}

TEST(SpecialFiles, FifoAtThePathDoesNotBlock) {
  TempDir dir;
  auto path = dir / "pipe.xlsx";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto numbers = read_survey_numbers(path.string());
  ASSERT_FALSE(numbers.has_value());
  // A pipe with no writer is refused at open instead of blocking the read.
  EXPECT_EQ(numbers.error(), kOpenEn + "Not a regular file");
}

// ---- randomized run over mutated workbooks ------------------------------------------------

bool is_known_error(const std::string& e, bool thai) {
  // The texts either reader may end with. The last Thai text, which check_consistent expects when
  // no numbers are found, is only in the Thai list; the text about the header column is the same
  // in both.
  if (thai) {
    return e.starts_with(kOpenTh) || e.starts_with(kSheetTh) || e == "ไฟล์ Excel ไม่มีชีต" ||
           e == "ไฟล์ Excel ว่างเปล่า" || e == "ไม่พบคอลัมน์ 'เลขเรื่องเซอร์เวย์'" || e == "ไม่พบเลขสำรวจในไฟล์";
  }
  return e.starts_with(kOpenEn) || e.starts_with(kSheetEn) || e == "No sheets in workbook" || e == "Empty sheet" ||
         e == "ไม่พบคอลัมน์ 'เลขเรื่องเซอร์เวย์'";
}

// The two readers must agree: an empty list of numbers means validation fails with the no-number
// text, a non-empty one means the count equals its size, and a failure of one means the other
// fails too, each with a known text. When the full listing also reads, the numbers must be its
// texts in the header column below the header row.
void check_consistent(const std::filesystem::path& path, const xlsx::Limits& limits) {
  auto numbers = workbook_detail::read_survey_numbers(path.string(), limits);
  auto count = workbook_detail::validate_excel_file(path.string(), limits);
  if (numbers) {
    if (numbers->empty()) {
      ASSERT_FALSE(count.has_value());
      EXPECT_EQ(count.error(), "ไม่พบเลขสำรวจในไฟล์");
    } else {
      ASSERT_TRUE(count.has_value()) << count.error();
      EXPECT_EQ(*count, numbers->size());
    }
  } else {
    EXPECT_TRUE(is_known_error(numbers.error(), false)) << numbers.error();
    ASSERT_FALSE(count.has_value());
    EXPECT_TRUE(is_known_error(count.error(), true)) << count.error();
  }
  auto cells = xlsx::read_first_sheet_cells(path.string(), limits);
  if (numbers && cells) {
    // What the column scan found agrees with the full cell listing.
    std::uint32_t header_row = cells->empty() ? 0 : cells->front().row;
    std::uint32_t column = 0;
    for (const auto& c : *cells)
      if (c.row == header_row && c.text == kHeader) {
        column = c.column;
        break;
      }
    std::vector<std::string> expected;
    for (const auto& c : *cells)
      if (c.row != header_row && c.column == column) expected.push_back(c.text);
    EXPECT_EQ(*numbers, expected);
  }
}

// Variant 0 has the header as shared string 0 in C1 over a rich-text number, one with blanks kept,
// a plain number, an inline string with an entity and an error value, with texts in other columns
// beside them and row 4 left out. Variant 1 has rows without r attributes, a number in exponent
// form and rich inline text with CDATA. Both carry a dimension that does not match the cells, and
// a second sheet that readers should not use.
std::vector<testing::Part> seed_package(int variant) {
  std::string sst = testing::shared_strings({"<t>" + kHeader + "</t>", "<r><t>S</t></r><r><t>-1</t></r>",
                                             "<t xml:space=\"preserve\"> S-2 </t>", "<t>Other</t>"});
  std::string rows;
  if (variant == 0) {
    rows = "<row r=\"1\"><c r=\"B1\" t=\"s\"><v>3</v></c><c r=\"C1\" t=\"s\"><v>0</v></c></row>"
           "<row r=\"2\"><c r=\"B2\"><v>5</v></c><c r=\"C2\" t=\"s\"><v>1</v></c></row>"
           "<row r=\"3\"><c r=\"C3\" t=\"s\"><v>2</v></c></row>"
           "<row r=\"5\"><c r=\"C5\"><v>123</v></c><c r=\"D5\" t=\"b\"><v>1</v></c></row>"
           "<row r=\"6\"><c r=\"C6\" t=\"inlineStr\"><is><t>in&amp;line</t></is></c></row>"
           "<row r=\"7\"><c r=\"C7\" t=\"e\"><v>#N/A</v></c><c r=\"E7\" t=\"str\"><f>1</f><v>x_x0041_</v></c></row>";
  } else {
    rows = "<row><c t=\"inlineStr\"><is><t>" + kHeader + "</t></is></c><c t=\"s\"><v>3</v></c></row>"
           "<row><c><v>1.5E+3</v></c><c t=\"d\"><v>2024-02-29T06:00:00</v></c></row>"
           "<row r=\"9\"><c r=\"A9\" t=\"inlineStr\"><is><r><t>ri</t></r><r><t><![CDATA[ch]]></t></r></is></c></row>";
  }
  return testing::package({{"First", testing::worksheet(rows, "<dimension ref=\"A1:B2\"/>")}, {"Second", header_sheet()}},
                          sst);
}

std::string mutate(std::string s, std::mt19937& rng) {
  static const std::vector<std::string> tokens = {
      "<", ">", "/>", "&", "&#x0;", "&#xD800;", "&amp", "<!DOCTYPE a>", "]]>", "<![CDATA[", "<c r=\"XFD1048576\">",
      "<c r=\"XFE1\">", "t=\"s\"", "<v>99999999</v>", "<v>-1</v>", "_xD800_", "_x00", "\xff\xfe", std::string(1, '\0'),
      "<row r=\"0\">", "<row r=\"4294967297\">", "</c>", "</row>", "<is><t>", "<si>", "r=\"", "'", "\""};
  // pick(n) gives 0 to n - 1, and 0 for n = 0, so an empty string never makes an empty range for
  // the distribution.
  auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  // One to four edits: erase 1 to 16 bytes, insert a token, overwrite a byte, copy up to 64 bytes
  // to another place, or cut the rest; the loop stops once the text is empty.
  int edits = 1 + static_cast<int>(pick(4));
  for (int i = 0; i < edits && !s.empty(); ++i) {
    std::size_t at = pick(s.size());
    switch (pick(5)) {
      case 0:
        s.erase(at, 1 + pick(16));
        break;
      case 1:
        s.insert(at, tokens[pick(tokens.size())]);
        break;
      case 2:
        s[at] = static_cast<char>(pick(256));
        break;
      case 3: {
        std::size_t len = std::min(s.size() - at, 1 + pick(64));
        s.insert(pick(s.size()), s.substr(at, len));
        break;
      }
      default:
        s.resize(at);
        break;
    }
  }
  return s;
}

TEST(Randomized, MutatedWorkbooksGiveAResultOrAnErrorOfTheirStep) {
  // A fixed seed makes the 400 rounds the same on every run, so a round named in the trace can be
  // repeated.
  std::mt19937 rng(20260101);
  TempDir dir;
  auto path = dir / "mutated.xlsx";
  int parts_mutated = 0, zips_mutated = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto parts = seed_package(round % 2);
    // Three rounds in four mutate one part's XML and package it properly; every fourth damages the
    // archive bytes themselves. The seed variant alternates from round to round.
    if (round % 4 != 3) {
      // Mutate the XML of one part, then package it properly: this reaches the XML and cell logic.
      auto& part = parts[std::uniform_int_distribution<std::size_t>(0, parts.size() - 1)(rng)];
      part.second = mutate(part.second, rng);
      testing::write_zip(path, parts);
      ++parts_mutated;
    } else {
      // Damage the package bytes themselves.
      testing::write_zip(path, parts);
      testing::write_bytes(path, mutate(testing::read_bytes(path), rng));
      ++zips_mutated;
    }
    // Small chunks put the boundaries of the streamed sheet at every kind of place.
    const xlsx::Limits limits{1 << 20, 2 << 20, std::uniform_int_distribution<std::size_t>(1, 97)(rng)};
    check_consistent(path, limits);
    // A fatal failure inside check_consistent only returns from it, so the run stops here.
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_EQ(parts_mutated + zips_mutated, 400);
}

TEST(Randomized, SeedWorkbooksReadAsExpected) {
  // The unmutated seeds are what the mutations start from; they must read correctly themselves.
  TempDir dir;
  auto path = dir / "seed.xlsx";
  testing::write_zip(path, seed_package(0));
  // The rich run "S" and "-1" joins to "S-1", the blanks of " S-2 " are kept, "&amp;" reads as
  // "&", and the error value comes back as its text.
  EXPECT_EQ(read_survey_numbers(path.string()).value(),
            (std::vector<std::string>{"S-1", " S-2 ", "123", "in&line", "#N/A"}));
  testing::write_zip(path, seed_package(1));
  // In variant 1, 1.5E+3 reads as "1500" and the two rich runs "ri" and the CDATA "ch" join to
  // "rich".
  EXPECT_EQ(read_survey_numbers(path.string()).value(), (std::vector<std::string>{"1500", "rich"}));
}

}  // namespace
}  // namespace morvane
