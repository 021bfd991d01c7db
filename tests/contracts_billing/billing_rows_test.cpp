// Reading the billing lines of one survey-grid page.
#include <gtest/gtest.h>

#include <map>

#include "billing_generator/billing_job.hpp"

namespace morvane {
namespace {

// A grid row: cell i holds "c<i>" unless given.
std::string row(int cells, std::map<int, std::string> given = {}) {
  // Cells carry no attributes, and given texts go in raw, so a given value can itself be markup
  // such as a nested table.
  std::string out = "<tr>";
  for (int i = 0; i < cells; ++i) out += "<td>" + (given.count(i) ? given[i] : "c" + std::to_string(i)) + "</td>";
  return out + "</tr>";
}

// The grid always opens with a header row of one th cell and no td cells, so that row never counts
// as a billing row. explicit_tbody wraps the rows in tbody, to show rows are found with or without
// it.
std::string grid(const std::string& rows, bool explicit_tbody = false) {
  return "<html><body><table id='dgvServeyList'>" + std::string(explicit_tbody ? "<tbody>" : "") +
         "<tr><th>header</th></tr>" + rows + (explicit_tbody ? "</tbody>" : "") + "</table></body></html>";
}

// What a plain row of twenty or more cells yields: cells 5 to 10, then 17 to 19, in that order.
const BillingRow PLAIN = {"c5", "c6", "c7", "c8", "c9", "c10", "c17", "c18", "c19"};

TEST(BillingRows, TakesCellsFiveToTenAndSeventeenToNineteen) {
  struct Case {
    const char* what;
    std::string html;
    std::vector<BillingRow> rows;
  };
  // A row needs at least twenty td cells: 19 is skipped, 20 is taken, and extra cells are ignored.
  // Text loses its markup, entities are decoded and surrounding white space, nbsp included, is
  // trimmed. A cell holding only nbsp becomes empty, while an inner nbsp stays as U+00A0.
  const Case cases[] = {
      {"20 cells", grid(row(20)), {PLAIN}},
      {"25 cells, the rest ignored", grid(row(25)), {PLAIN}},
      {"19 cells skipped", grid(row(19)), {}},
      {"19 then 21 cells", grid(row(19) + row(21, {{5, "second"}})),
       {{"second", "c6", "c7", "c8", "c9", "c10", "c17", "c18", "c19"}}},
      {"explicit tbody", grid(row(20), true), {PLAIN}},
      {"nested markup, nbsp, entities, white space",
       grid(row(20, {{5, "<a href='#'> <b>SV</b>001 </a>"},
                     {6, "&nbsp;"},
                     {7, "<span>CL</span><span>-1</span>"},
                     {9, "\n\t กข&nbsp;1234\u3000"},
                     {17, "1,234.50"},
                     {18, " &#160; "},
                     {19, "A&amp;B"}})),
       {{"SV001", "", "CL-1", "c8", "กข\u00A01234", "c10", "1,234.50", "", "A&B"}}},
      {"no grid", "<html><table id='other'>" + row(25) + "</table></html>", {}},
      {"grid nested in a cell of another table does not count as the grid's row",
       "<table><tr><td><table id='dgvServeyList'>" + row(20) + "</table></td></tr></table>", {PLAIN}},
      {"rows of an inner table are not rows of the grid, but their cells count for the outer row",
       grid(row(1, {{0, "<table>" + row(25) + "</table>"}})),
       {{"c4", "c5", "c6", "c7", "c8", "c9", "c16", "c17", "c18"}}},
      {"header only", grid(""), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_billing_rows(c.html), c.rows) << c.what;
}

TEST(BillingRows, NestedCellsCountTowardsTheTwentyAndShiftTheIndexes) {
  // Cell 1 holds a table of two cells: they are cells 2 and 3 in document order.
  auto html = grid(row(18, {{1, "<table><tr><td>x</td><td>y</td></tr></table>"}}));
  // 18 outer cells plus the 2 inner ones make exactly twenty td cells, so the row is taken.
  auto rows = parse_billing_rows(html);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "c3");   // the outer cell 3 is the fifth td counted from 0
  EXPECT_EQ(rows[0][8], "c17");
}

TEST(BillingRows, KeepsDocumentOrderOverManyRows) {
  std::string rows;
  // Three hundred rows, each tagged in cell 5, check that every row comes back in page order.
  for (int i = 0; i < 300; ++i) rows += row(21, {{5, "SV" + std::to_string(i)}});
  auto parsed = parse_billing_rows(grid(rows));
  ASSERT_EQ(parsed.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(parsed[i][0], "SV" + std::to_string(i));
}

TEST(BillingRows, BadInputGivesNoRowsNeverACrash) {
  // Empty text, binary bytes, unclosed tags, a run of 5000 '<' and embedded NUL bytes must each
  // give an empty list. The truncated input's only row has three cells, too few to count.
  const std::string inputs[] = {
      "",
      "not html at all \x01\x02\xFF",
      "<table id='dgvServeyList'><tr><td>1<td>2<td>3",  // truncated
      "<table id='dgvServeyList'><tr>" + std::string(5000, '<') + "</table>",
      std::string("<table id='dgvServeyList'>\0<tr>\0</tr>", 38),
  };
  for (const auto& input : inputs) EXPECT_TRUE(parse_billing_rows(input).empty()) << input.substr(0, 40);
}

TEST(BillingRows, TruncatedGridStillGivesItsCompleteRows) {
  // The unfinished second row has only two cells and yields nothing, while the complete first row
  // is still returned.
  auto rows = parse_billing_rows("<table id='dgvServeyList'>" + row(20) + "<tr><td>1<td>2");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], PLAIN);
}

TEST(BillingRows, FiftyMegabyteBodyIsRead) {
  // Mostly one huge text and one huge attribute, with two grid rows after them.
  std::string filler(25u << 20, 'x');
  auto html = "<html><body><p title='" + filler + "'>" + filler + "</p>" + grid(row(20) + row(22)) + "</body></html>";
  auto parsed = parse_billing_rows(html);
  // The 22-cell row yields the same fields as the 20-cell row, since cells past 19 are ignored.
  EXPECT_EQ(parsed, (std::vector<BillingRow>{PLAIN, PLAIN}));
}

}  // namespace
}  // namespace morvane
