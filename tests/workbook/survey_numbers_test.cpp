// The two survey-number entry points over workbooks the tests write themselves.
#include <gtest/gtest.h>

#include <optional>

#include "support/temp_dir.hpp"
#include "workbook/fixtures.hpp"
#include "workbook/survey_numbers.hpp"
#include "workbook/survey_scan.hpp"

namespace morvane {
namespace {

using testing::Boolean;
using testing::Cell;
using testing::kHeader;
using testing::TempDir;

// Expected texts from validate_excel_file and read_survey_numbers: kNoColumn is what both return
// when no cell matches the header, while kNoNumbers comes only from validate_excel_file when the
// column holds no values.
const std::string kNoColumn = "ไม่พบคอลัมน์ 'เลขเรื่องเซอร์เวย์'";
const std::string kNoNumbers = "ไม่พบเลขสำรวจในไฟล์";

// One parameterized case: the cells of up to two sheets, then what each entry point should return
// for the workbook built from them.
struct SheetCase {
  std::string name;
  std::vector<Cell> first;
  std::vector<Cell> second;  // a second sheet, when not empty
  // read_survey_numbers: the list, or the error text
  std::optional<std::vector<std::string>> numbers;
  // Only checked when numbers is nullopt, that is when reading must fail.
  std::string read_error;
  // validate_excel_file: the error text when the list above is empty or an error
  std::string validate_error;
};

// Rules the cases pin down: the header must equal kHeader exactly (a trailing blank fails) and sit
// in the top used row; only the first sheet is searched; the leftmost matching column wins; absent
// cells are skipped, but repeats and whitespace-only texts are kept. In used_range_from_C3 the
// header is at D3, so D4 and D6 give S001 and S002, and C7 adds nothing because row 7 has no D
// cell.
std::vector<SheetCase> sheet_cases() {
  using V = std::vector<std::string>;
  return {
      {"plain_column", {{0, 0, kHeader}, {1, 0, "S001"}, {2, 0, "S002"}, {3, 0, "S003"}}, {},
       V{"S001", "S002", "S003"}, "", ""},
      {"title_row_above_header", {{0, 0, "Survey list"}, {1, 0, kHeader}, {2, 0, "S001"}}, {}, std::nullopt,
       kNoColumn, kNoColumn},
      {"header_with_trailing_blank", {{0, 0, kHeader + " "}, {1, 0, "S001"}}, {}, std::nullopt, kNoColumn, kNoColumn},
      {"header_only_on_second_sheet", {{0, 0, "Other"}, {1, 0, "x"}}, {{0, 0, kHeader}, {1, 0, "S001"}},
       std::nullopt, kNoColumn, kNoColumn},
      {"leftmost_of_two_survey_columns",
       {{0, 1, kHeader}, {0, 3, kHeader}, {1, 1, "left"}, {1, 3, "right"}, {2, 3, "right only"}}, {}, V{"left"}, "",
       ""},
      {"used_range_from_C3",
       {{2, 2, "Name"}, {2, 3, kHeader}, {3, 2, "n1"}, {3, 3, "S001"}, {5, 3, "S002"}, {6, 2, "n3"}}, {},
       V{"S001", "S002"}, "", ""},
      {"number_reads_as_its_text", {{0, 0, kHeader}, {1, 0, 123.0}, {2, 0, std::string("123")}, {3, 0, -4.5}}, {},
       V{"123", "123", "-4.5"}, "", ""},
      {"boolean_reads_as_true", {{0, 0, kHeader}, {1, 0, Boolean{true}}, {2, 0, Boolean{false}}}, {},
       V{"true", "false"}, "", ""},
      {"repeats_and_gaps_kept_in_order",
       {{0, 0, kHeader}, {1, 0, "S1"}, {4, 0, "S2"}, {5, 0, "S1"}, {9, 0, "S1"}}, {}, V{"S1", "S2", "S1", "S1"}, "",
       ""},
      {"blanks_kept_untrimmed", {{0, 0, kHeader}, {1, 0, " 123 "}, {2, 0, "   "}}, {}, V{" 123 ", "   "}, "", ""},
      {"other_columns_do_not_count",
       {{0, 0, "A"}, {0, 1, kHeader}, {1, 0, "a1"}, {2, 0, "a2"}, {2, 1, "S1"}, {3, 2, "stray"}}, {}, V{"S1"}, "", ""},
      {"header_row_alone", {{0, 0, kHeader}, {0, 1, "Other"}}, {}, V{}, "", kNoNumbers},
      {"header_row_alone_with_other_columns_filled", {{0, 0, kHeader}, {0, 1, "Other"}, {1, 1, "x"}}, {}, V{}, "",
       kNoNumbers},
      {"empty_sheet", {}, {{0, 0, kHeader}, {1, 0, "S1"}}, std::nullopt, "Empty sheet", "ไฟล์ Excel ว่างเปล่า"},
  };
}

class SurveyNumbers : public ::testing::TestWithParam<SheetCase> {};

// Both public entry points read the same file; validate_excel_file must return the list's length,
// or an error where the list is empty or unreadable.
TEST_P(SurveyNumbers, BothEntryPointsAgree) {
  const SheetCase& c = GetParam();
  TempDir dir;
  auto path = dir / "input.xlsx";
  // Sheet1 is written even when its cells are empty, which is what the empty_sheet case needs;
  // Sheet2 is added only when the case has cells for it.
  std::vector<std::pair<std::string, std::vector<Cell>>> sheets{{"Sheet1", c.first}};
  if (!c.second.empty()) sheets.emplace_back("Sheet2", c.second);
  testing::write_with_xlsxwriter(path, sheets);

  auto numbers = read_survey_numbers(path.string());
  auto count = validate_excel_file(path.string());
  // The sheet decompressed and read a few bytes at a time gives the same answers.
  const xlsx::Limits tiny_chunks{std::size_t{256} << 20, std::size_t{512} << 20, 5};
  auto numbers_in_chunks = workbook_detail::read_survey_numbers(path.string(), tiny_chunks);
  auto count_in_chunks = workbook_detail::validate_excel_file(path.string(), tiny_chunks);
  EXPECT_EQ(numbers_in_chunks, numbers);
  EXPECT_EQ(count_in_chunks, count);
  if (c.numbers) {
    ASSERT_TRUE(numbers.has_value()) << numbers.error();
    EXPECT_EQ(*numbers, *c.numbers);
    // An empty list is a successful read but a failed validation; header_row_alone reads as V{}
    // while validate_excel_file returns kNoNumbers.
    if (c.numbers->empty()) {
      ASSERT_FALSE(count.has_value());
      EXPECT_EQ(count.error(), c.validate_error);
    } else {
      ASSERT_TRUE(count.has_value()) << count.error();
      // The count includes repeats: repeats_and_gaps_kept_in_order gives 4, not the 2 distinct
      // values.
      EXPECT_EQ(*count, c.numbers->size());
    }
  } else {
    ASSERT_FALSE(numbers.has_value());
    EXPECT_EQ(numbers.error(), c.read_error);
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(count.error(), c.validate_error);
  }
}

// The case names become test names, so each must be unique and made of letters, digits and
// underscores only, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Sheets, SurveyNumbers, ::testing::ValuesIn(sheet_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(SurveyNumbersHeader, IsTheEighteenCharacterThaiText) {
  // Thai letters take three bytes each in UTF-8, so eighteen characters make 18 × 3 = 54 bytes.
  EXPECT_EQ(SURVEY_COLUMN_HEADER.size(), 54u);
  EXPECT_EQ(SURVEY_COLUMN_HEADER, kHeader);
}

// Files that are no .xlsx workbook fail on opening, whatever their name.
struct OpenCase {
  std::string name;
  std::string file_name;
  std::string bytes;        // written to the file unless the case is a missing path or a folder
  // Only the missing and folder cases check the system error text, since the others depend on how
  // opening fails.
  std::string detail;       // expected error after the prefix; empty: any non-empty detail
};

TEST(SurveyNumbersOpen, FilesThatAreNotWorkbooksFailWithTheOpenText) {
  // Eight fixed bytes, padded with zeros to 4096 bytes; the .xls name shows that the extension
  // does not change the error.
  std::string cfb_header("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  cfb_header.resize(4096, '\0');
  const std::vector<OpenCase> cases = {
      {"missing", "absent.xlsx", "", "No such file or directory"},
      {"folder", "folder.xlsx", "", "Is a directory"},
      {"text_named_xlsx", "notes.xlsx", "survey numbers\nS1\nS2\n", ""},
      {"legacy_xls", "old.xls", cfb_header, ""},
      {"empty_file", "empty.xlsx", "", ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / c.file_name;
    // Missing and folder cases are chosen by name, so their bytes field is ignored.
    if (c.name == "folder") std::filesystem::create_directory(path);
    else if (c.name != "missing") testing::write_bytes(path, c.bytes);

    auto numbers = read_survey_numbers(path.string());
    auto count = validate_excel_file(path.string());
    ASSERT_FALSE(numbers.has_value());
    ASSERT_FALSE(count.has_value());
    // English prefix for read_survey_numbers, Thai prefix for validate_excel_file; the detail
    // after either prefix must be identical.
    const std::string en = "Failed to open Excel: ";
    const std::string th = "ไม่สามารถเปิดไฟล์ Excel: ";
    ASSERT_TRUE(numbers.error().starts_with(en)) << numbers.error();
    ASSERT_TRUE(count.error().starts_with(th)) << count.error();
    // The detail after the prefix is never empty.
    EXPECT_GT(numbers.error().size(), en.size());
    EXPECT_EQ(numbers.error().substr(en.size()), count.error().substr(th.size()));
    if (!c.detail.empty()) {
      EXPECT_EQ(numbers.error().substr(en.size()), c.detail);
    }
  }
}

TEST(SurveyNumbersOpen, PathWithANulIsRefusedNotCutShort) {
  TempDir dir;
  // A real workbook sits at the part before the NUL: reading it would be reading another file.
  auto path = dir / "in.xlsx";
  testing::write_with_xlsxwriter(path, {{"Sheet1", {{0, 0, kHeader}, {1, 0, std::string("S1")}}}});
  // The file at the part before the NUL is a valid workbook, so a failure below can only come from
  // refusing the NUL.
  ASSERT_EQ(validate_excel_file(path.string()).value(), 1u);
  // The length 5 is needed: built from the literal alone, the string would stop at the NUL and be
  // empty.
  const std::string with_nul = path.string() + std::string("\0.txt", 5);
  auto numbers = read_survey_numbers(with_nul);
  auto count = validate_excel_file(with_nul);
  ASSERT_FALSE(numbers.has_value());
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(numbers.error(), "Failed to open Excel: the path holds a NUL character");
  EXPECT_EQ(count.error(), "ไม่สามารถเปิดไฟล์ Excel: the path holds a NUL character");
}

TEST(SurveyNumbersPackage, WorkbookWithoutSheets) {
  TempDir dir;
  auto path = dir / "nosheets.xlsx";
  // A package with no sheet entries at all.
  testing::write_zip(path, testing::package({}));
  EXPECT_EQ(read_survey_numbers(path.string()).error(), "No sheets in workbook");
  EXPECT_EQ(validate_excel_file(path.string()).error(), "ไฟล์ Excel ไม่มีชีต");
}

TEST(SurveyNumbersPackage, UnreadableFirstSheetUsesTheSheetText) {
  TempDir dir;
  struct Broken {
    std::string name;
    std::vector<testing::Part> parts;
  };
  // The workbook still lists sheet S, but its part is removed from the zip.
  auto missing_sheet = testing::package({{"S", ""}});
  std::erase_if(missing_sheet, [](const auto& p) { return p.first == "xl/worksheets/sheet1.xml"; });
  // The shared string table holds a single entry, so index 0 is valid and index 7 in A2 is out of
  // range.
  auto bad_index = testing::package(
      {{"S", testing::worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"
                                "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>7</v></c></row>")}},
      testing::shared_strings({"<t>" + kHeader + "</t>"}));
  // The <c> element is never closed.
  auto malformed = testing::package({{"S", testing::worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></row>")}});
  // "1A" puts the row number before the column letters.
  auto bad_ref = testing::package({{"S", testing::worksheet("<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>")}});
  const std::vector<Broken> cases = {{"missing_sheet_part", missing_sheet},
                                     {"shared_string_index_out_of_range", bad_index},
                                     {"malformed_sheet_xml", malformed},
                                     {"invalid_cell_reference", bad_ref}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / (c.name + ".xlsx");
    testing::write_zip(path, c.parts);
    auto numbers = read_survey_numbers(path.string());
    auto count = validate_excel_file(path.string());
    ASSERT_FALSE(numbers.has_value());
    ASSERT_FALSE(count.has_value());
    // Only the prefixes are checked, because the detail differs per fault.
    EXPECT_TRUE(numbers.error().starts_with("Failed to read sheet: ")) << numbers.error();
    EXPECT_TRUE(count.error().starts_with("ไม่สามารถอ่านชีต: ")) << count.error();
  }
}

}  // namespace
}  // namespace morvane
