// Cell texts and package layouts the reader must understand, on hand-made packages.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>

#include "support/temp_dir.hpp"
#include "workbook/fixtures.hpp"
#include "workbook/survey_numbers.hpp"
#include "workbook/xlsx_reader.hpp"

namespace morvane::xlsx {
namespace {

using morvane::testing::kHeader;
using morvane::testing::TempDir;

// Numbers print as the shortest text that reads back to the same double, always in positional
// form: 1.2345678901234e20 becomes its 14 significant digits followed by zeros, and -0.0 prints as
// "0" without a sign.
TEST(FormatNumber, ShortestRoundTripWithoutExponent) {
  const std::vector<std::pair<double, std::string>> cases = {
      {123.0, "123"},
      {-123.0, "-123"},
      {0.0, "0"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "0.0000001"},
      {1e20, "100000000000000000000"},
      {123456789012.0, "123456789012"},
      {45292.5, "45292.5"},
      {2.5e-5, "0.000025"},
      {1.2345678901234e20, "123456789012340000000"},
      {-9.87e-10, "-0.000000000987"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_number(value), text) << value;
    if (value != 0) {
      std::string shown = format_number(value);
      double back = 0;
      std::from_chars(shown.data(), shown.data() + shown.size(), back);
      // EXPECT_EQ on doubles is exact, so each text must read back to the very same value.
      EXPECT_EQ(back, value) << "round trip of " << text;
    }
  }
}

// Writes the parts to a fresh temporary workbook and returns its first sheet's cells; on failure
// it records the error detail and returns an empty vector, so the caller's comparison fails too.
std::vector<SheetCell> cells_of(const std::vector<morvane::testing::Part>& parts) {
  TempDir dir;
  auto path = dir / "book.xlsx";
  morvane::testing::write_zip(path, parts);
  auto cells = read_first_sheet_cells(path.string());
  EXPECT_TRUE(cells.has_value()) << (cells ? "" : cells.error().detail);
  return cells ? *cells : std::vector<SheetCell>{};
}

// Every storage kind of cell: shared strings by index, plain and styled numbers, booleans, error
// codes, a formula's cached text, an ISO date, and inline strings in plain, rich, CDATA and
// character-reference form.
TEST(CellText, EachKindOfValue) {
  using morvane::testing::inline_cell;
  std::string rows =
      "<row r=\"1\">"
      "<c r=\"A1\" t=\"s\"><v>0</v></c>"
      "<c r=\"B1\" t=\"s\"><v>1</v></c>"
      "<c r=\"C1\" t=\"s\"><v>2</v></c>"
      "<c r=\"D1\" t=\"s\"><v>3</v></c>"
      "</row><row r=\"2\">"
      "<c r=\"A2\"><v>123</v></c>"
      "<c r=\"B2\" t=\"n\"><v>1.2345678901234E+20</v></c>"
      "<c r=\"C2\"><v>-1E-3</v></c>"
      "<c r=\"D2\" s=\"1\"><v>45292</v></c>"  // a date: its serial day number
      "<c r=\"E2\" t=\"b\"><v>1</v></c>"
      "<c r=\"F2\" t=\"b\"><v>0</v></c>"
      "<c r=\"G2\" t=\"e\"><v>#N/A</v></c>"
      "<c r=\"H2\" t=\"e\"><v>#DIV/0!</v></c>"
      "<c r=\"I2\" t=\"str\"><f>A1&amp;B1</f><v>from &lt;formula&gt;</v></c>"
      "<c r=\"J2\" t=\"d\"><v>2024-01-01T12:00:00</v></c>"
      "<c r=\"K2\" s=\"3\"/>"
      "<c r=\"L2\"><v></v></c>"
      "</row><row r=\"3\">" +
      inline_cell("A3", "  inline ไทย  ") +
      "<c r=\"B3\" t=\"inlineStr\"><is><r><t>rich </t></r><r><rPr><b/></rPr><t>inline</t></r></is></c>"
      "<c r=\"C3\" t=\"inlineStr\"><is><t><![CDATA[a<b>&c]]></t></is></c>"
      "<c r=\"D3\" t=\"inlineStr\"><is><t>&#3648;&#x0E25;x&amp;y</t></is></c>"
      "</row>";
  // Rich runs are joined, phonetic rPh text is dropped, and the _x0009_ and _x000D_ escapes become
  // a tab and a carriage return.
  std::string sst = morvane::testing::shared_strings({
      "<t>" + kHeader + "</t>",
      "<r><t>ri</t></r><r><rPr><i/></rPr><t xml:space=\"preserve\">ch </t></r><r><t>text</t></r>",
      "<t>漢字</t><rPh sb=\"0\" eb=\"2\"><t>かんじ</t></rPh>",
      "<t>tab_x0009_and_x000D_ctl</t>",
  });
  auto cells = cells_of(morvane::testing::package({{"S", morvane::testing::worksheet(rows)}}, sst));
  // Each SheetCell is row, column and text, counted from 1; K2 (style only) and L2 (empty value)
  // yield no cell, and J2's ISO time 2024-01-01T12:00:00 becomes serial 45292 plus half a day,
  // 45292.5.
  const std::vector<SheetCell> expected = {
      {1, 1, kHeader},
      {1, 2, "rich text"},
      {1, 3, "漢字"},
      {1, 4, "tab\tand\rctl"},
      {2, 1, "123"},
      {2, 2, "123456789012340000000"},
      {2, 3, "-0.001"},
      {2, 4, "45292"},
      {2, 5, "true"},
      {2, 6, "false"},
      {2, 7, "#N/A"},
      {2, 8, "#DIV/0!"},
      {2, 9, "from <formula>"},
      {2, 10, "45292.5"},
      {3, 1, "  inline ไทย  "},
      {3, 2, "rich inline"},
      {3, 3, "a<b>&c"},
      {3, 4, "เลx&y"},
  };
  EXPECT_EQ(cells, expected);
}

TEST(UsedRange, ComputedFromCellsNotFromTheDimension) {
  // The dimension claims A1:A1; the cells say otherwise, and empty cells do not count.
  std::string rows =
      "<row r=\"1\"><c r=\"A1\" s=\"2\"/><c r=\"B1\" t=\"inlineStr\"><is><t></t></is></c></row>"
      "<row r=\"4\" spans=\"1:1\"><c r=\"C4\" t=\"inlineStr\"><is><t>" + kHeader + "</t></is></c></row>"
      "<row r=\"5\"><c r=\"C5\"><v>7</v></c></row>";
  TempDir dir;
  auto path = dir / "dim.xlsx";
  morvane::testing::write_zip(
      path, morvane::testing::package({{"S", morvane::testing::worksheet(rows, "<dimension ref=\"A1\"/>")}}));
  auto numbers = morvane::read_survey_numbers(path.string());
  ASSERT_TRUE(numbers.has_value()) << numbers.error();
  EXPECT_EQ(*numbers, std::vector<std::string>{"7"});
}

TEST(SheetLayout, RowsAndCellsWithoutReferencesAndOutOfOrder) {
  // Cells without r count on from the previous one; rows without r from the previous row.
  std::string implicit =
      "<row><c t=\"inlineStr\"><is><t>a</t></is></c><c t=\"inlineStr\"><is><t>" + kHeader + "</t></is></c></row>"
      "<row><c/><c><v>1</v></c></row><row r=\"5\"><c r=\"B5\"><v>2</v></c></row><row><c/><c><v>3</v></c></row>";
  auto cells = cells_of(morvane::testing::package({{"S", morvane::testing::worksheet(implicit)}}));
  // Row 2's first <c/> is column 1 with no value, so only column 2 appears; the row after r="5"
  // becomes row 6.
  const std::vector<SheetCell> expected = {{1, 1, "a"}, {1, 2, kHeader}, {2, 2, "1"}, {5, 2, "2"}, {6, 2, "3"}};
  EXPECT_EQ(cells, expected);

  // Rows written out of order: the header row is still the lowest row; a repeated cell counts once.
  std::string shuffled = "<row r=\"3\"><c r=\"B3\"><v>30</v></c></row>"
                         "<row r=\"2\"><c r=\"B2\"><v>20</v></c><c r=\"A2\"><v>5</v></c></row>"
                         "<row r=\"1\"><c r=\"B1\" t=\"inlineStr\"><is><t>" + kHeader + "</t></is></c></row>"
                         "<row r=\"3\"><c r=\"B3\"><v>31</v></c></row>";
  TempDir dir;
  auto path = dir / "shuffled.xlsx";
  morvane::testing::write_zip(path, morvane::testing::package({{"S", morvane::testing::worksheet(shuffled)}}));
  auto numbers = morvane::read_survey_numbers(path.string());
  ASSERT_TRUE(numbers.has_value()) << numbers.error();
  // B3 is written twice and the later 31 is the one kept; A2's 5 lies outside header column B.
  EXPECT_EQ(*numbers, (std::vector<std::string>{"20", "31"}));
  EXPECT_EQ(morvane::validate_excel_file(path.string()).value(), 2u);
}

// Elements are matched by namespace, not prefix, and XML comments between rows are skipped.
TEST(SheetLayout, PrefixedNamespaceAndComments) {
  std::string sheet = "<?xml version=\"1.0\"?><!-- made elsewhere --><x:worksheet xmlns:x=\"" +
                      morvane::testing::kMainNs +
                      "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>" + kHeader +
                      "</x:t></x:is></x:c></x:row><!-- gap --><x:row r=\"2\"><x:c r=\"A2\"><x:v>9</x:v></x:c>"
                      "</x:row></x:sheetData></x:worksheet>";
  auto cells = cells_of(morvane::testing::package({{"S", sheet}}));
  EXPECT_EQ(cells, (std::vector<SheetCell>{{1, 1, kHeader}, {2, 1, "9"}}));
}

TEST(WorkbookOrder, FirstListedSheetIsReadEvenWhenHiddenOrRenumbered) {
  // The first <sheet> of the workbook is hidden, has the higher sheetId and its part is named sheet2.
  using morvane::testing::kRelNs;
  std::vector<morvane::testing::Part> parts = morvane::testing::package({});
  // Only the default workbook parts under xl/ are replaced; the package's other parts stay.
  std::erase_if(parts, [](const auto& p) { return p.first.starts_with("xl/"); });
  parts.emplace_back("xl/workbook.xml",
                     "<workbook xmlns=\"" + morvane::testing::kMainNs + "\" xmlns:rel=\"" + kRelNs +
                         "\"><sheets><sheet name=\"Hidden\" sheetId=\"9\" state=\"hidden\" rel:id=\"rIdB\"/>"
                         "<sheet name=\"Visible\" sheetId=\"1\" rel:id=\"rIdA\"/></sheets></workbook>");
  parts.emplace_back("xl/_rels/workbook.xml.rels",
                     "<Relationships xmlns=\"" + morvane::testing::kPkgRelNs + "\">"
                     "<Relationship Id=\"rIdA\" Type=\"" + kRelNs + "/worksheet\" Target=\"/xl/worksheets/sheet1.xml\"/>"
                     "<Relationship Id=\"rIdB\" Type=\"" + kRelNs + "/worksheet\" Target=\"./worksheets/../worksheets/Sheet2.xml\"/>"
                     "</Relationships>");
  parts.emplace_back("xl/worksheets/sheet1.xml", morvane::testing::worksheet(
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>visible</t></is></c></row>"));
  parts.emplace_back("xl/worksheets/sheet2.xml", morvane::testing::worksheet(
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>hidden</t></is></c></row>"));
  auto cells = cells_of(parts);
  EXPECT_EQ(cells, (std::vector<SheetCell>{{1, 1, "hidden"}}));
}

// In the 1904 system serial 0 is 1 January 1904, so 3 January 1904 is 2; the 1900 system starts
// 1462 days earlier, giving 1462 + 2 = 1464, and 1900-01-01 gives 1.
TEST(WorkbookOrder, Date1904ShiftsIsoDates) {
  std::string rows = "<row r=\"1\"><c r=\"A1\" t=\"d\"><v>1904-01-03</v></c><c r=\"B1\" t=\"d\"><v>1900-01-01</v></c></row>";
  // The third package argument is workbook properties, here switching to the 1904 date system.
  auto in1904 = cells_of(morvane::testing::package({{"S", morvane::testing::worksheet(rows)}}, "",
                                                   "<workbookPr date1904=\"1\"/>"));
  ASSERT_EQ(in1904.size(), 2u);
  EXPECT_EQ(in1904[0].text, "2");
  auto in1900 = cells_of(morvane::testing::package({{"S", morvane::testing::worksheet(rows)}}));
  ASSERT_EQ(in1900.size(), 2u);
  EXPECT_EQ(in1900[0].text, "1464");  // 3 January 1904 in the 1900 system
  EXPECT_EQ(in1900[1].text, "1");
}

}  // namespace
}  // namespace morvane::xlsx
