// The survey-grid steps against the portal fake's grid, in real headless Chromium.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "browser/chrome.hpp"
#include "browser/stop_flag.hpp"
#include "browser/waits.hpp"
#include "grid_jobs/grid_fixture.hpp"
#include "support/portal_fake.hpp"
#include "support/recording_app.hpp"
#include "survey_grid/survey_grid.hpp"

namespace morvane {
namespace {

using nlohmann::json;
using testing::PortalFake;

// Appended to the fake's origin by show() to load the grid page.
const std::string GRID_PATH = "/BillingSurvey/frmSurveyGrid.aspx";

// The runtime hands back only default-constructible values.
Task<std::shared_ptr<Result<BrowserSession>>> launch_headless() {
  // The Result is wrapped so the task's value type is default-constructible; the caller
  // dereferences twice, as SetUpTestSuite does with **launched.
  co_return std::make_shared<Result<BrowserSession>>(co_await launch_browser(true));
}

// Shares one runtime, one portal fake and one headless browser across every test in the suite.
// Each case reconfigures the fake and loads the grid again through show().
class SurveyGridTest : public ::testing::Test {
 protected:
  // If the launch fails, the ASSERT leaves this function with session_ still null, and SetUp then
  // fails each test through its ASSERT_NE.
  static void SetUpTestSuite() {
    runtime_ = new Runtime();
    fake_ = new PortalFake();
    auto launched = runtime_->block_on(launch_headless());
    ASSERT_TRUE(*launched) << launched->error();
    // Moves the session out of the shared Result onto the heap, where it lives until
    // TearDownTestSuite.
    session_ = new BrowserSession(std::move(**launched));
  }
  static void TearDownTestSuite() {
    // The browser is closed through the runtime, so this must happen before the runtime is
    // deleted; the close result is discarded.
    if (session_) (void)runtime_->block_on(session_->browser.close());
    delete session_;
    delete fake_;
    delete runtime_;
    session_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(session_, nullptr);
    // Each test installs a fresh, cleared stop flag, so the flag that NextPageWaitSeesAStop sets
    // does not reach later tests.
    reset_stop_flag(std::make_shared<std::atomic<bool>>(false));
  }

  // A fresh grid session with `config`, shown in the page.
  void show(const json& config) {
    fake_->reset();
    fake_->configure(config);
    auto loaded = runtime_->block_on(session_->page.navigate(fake_->origin() + GRID_PATH));
    // An ASSERT inside this void helper only returns from show(); the calling test keeps running
    // after a failed load, with the failure recorded.
    ASSERT_TRUE(loaded) << loaded.error();
  }
  template <class T>
  T run(Task<T> task) {
    // Blocks the test thread until the task finishes on the shared runtime.
    return runtime_->block_on(std::move(task));
  }
  devtools::Page& page() { return session_->page; }

  static Runtime* runtime_;
  static PortalFake* fake_;
  static BrowserSession* session_;
};

Runtime* SurveyGridTest::runtime_ = nullptr;
PortalFake* SurveyGridTest::fake_ = nullptr;
BrowserSession* SurveyGridTest::session_ = nullptr;

json twelve_rows() {
  json rows = json::array();
  // Survey numbers R01 to R12, zero-padded so that each is four characters, the same as the text
  // compared in the grid's cells.
  for (int i = 1; i <= 12; ++i) rows.push_back("R" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  return rows;
}

// Rows are numbered from 1 as in nth-child, and -1 means not found. Below a header in row 1 the
// first data row is 2. With a top pager, the header moves to row 2, so data starts at 3 and the
// bottom pager is row 5. A data row needs at least 20 cells: 19 cells yield -1 for both values.
// Both layout types must agree.
TEST_F(SurveyGridTest, LayoutFindsFirstDataRowAndPagerRow) {
  struct Case {
    const char* name;
    json config;
    std::int32_t first;
    std::int32_t pager;
  };
  const std::vector<Case> cases = {
      {"one page, no pager", {{"grid_pages", json::array({json::array({"A", "B"})})}}, 2, -1},
      {"pager above the header is not the pager row",
       {{"grid_pages", {{"A", "B"}, {"C"}}}, {"grid_top_pager", true}}, 3, 5},
      {"19 cells are no data row", {{"grid_pages", {{"A"}, {"B"}}}, {"grid_data_cells", 19}}, -1, -1},
      {"exactly 20 cells are a data row", {{"grid_pages", {{"A"}, {"B"}}}, {"grid_data_cells", 20}}, 2, 3},
      {"nested cells count", {{"grid_pages", {{json{{"survey", "N"}, {"nested", true}}}, {"B"}}}, {"grid_data_cells", 20}}, 2, 3},
      {"empty page", {{"grid_pages", {json::array()}}}, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.config);
    auto table = run(survey_grid::get_table_layout<TableLayout>(page()));
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->firstDataRow, c.first);
    EXPECT_EQ(table->paginationRow, c.pager);
    auto layout = run(survey_grid::get_table_layout<Layout>(page()));
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->firstDataRow, c.first);
    EXPECT_EQ(layout->paginationRow, c.pager);
  }
}

TEST_F(SurveyGridTest, CellsOfARowIncludeNestedTables) {
  show({{"grid_pages", {{json{{"survey", "N-7"}, {"nested", true}, {"images", 1}}, "PLAIN"}}}});
  const auto nested = survey_grid::row_selector(2);
  const auto plain = survey_grid::row_selector(3);
  // The td count uses querySelectorAll('td'), which also counts the cells of a table nested in the
  // row, giving 22 here.
  auto count = run(survey_grid::get_td_count(page(), nested));
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 22u);

  struct Case {
    std::string row;
    unsigned cell;
    std::string text;
  };
  const std::vector<Case> cases = {
      {nested, 5, "N-7"},     // after the nested table's cells
      {nested, 15, "Image"},  // trimmed link text
      {plain, 5, "PLAIN"},
      {plain, 15, ""},        // no images
      {plain, 99, ""},        // past the last cell
      {survey_grid::row_selector(40), 5, ""},  // past the last row
  };
  // Missing rows and indexes past the last cell give an empty string, not an error, through the
  // script's guards.
  for (const auto& c : cases) {
    auto text = run(survey_grid::get_cell_text(page(), c.row, c.cell));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text) << c.row << " cell " << c.cell;
  }
  // The count script returns 0 when no row matches the selector.
  auto missing = run(survey_grid::get_td_count(page(), survey_grid::row_selector(40)));
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, 0u);
}

// With row 2 as the first data row, the scan looks at k from 0 to 9 only, i.e. rows 2 to 11. It
// returns the first row in grid order, not list order, whose survey number is listed and not
// handled and whose image cell fits want. R10 sits in row 11, so k is 9; R11 would be k 10 and is
// never reached. R02 beats R08 because it comes earlier in the grid.
TEST_F(SurveyGridTest, ScanLooksAtTenRowsAndAppliesTheJobsTests) {
  json rows = twelve_rows();
  // R03 shows the image link; R05 shows the lowercase text "image", which removal does not accept
  // and upload counts as no images.
  rows[2] = {{"survey", "R03"}, {"images", 1}};
  rows[4] = {{"survey", "R05"}, {"images", 1}, {"image_text", "image"}};
  show({{"grid_pages", {rows}}});
  using survey_grid::ImageCellWant;
  struct Case {
    const char* name;
    std::vector<std::string> listed;
    std::vector<std::string> handled;
    ImageCellWant want;
    std::optional<int> k;
  };
  const std::vector<Case> cases = {
      {"tenth row is looked at", {"R10"}, {}, ImageCellWant::without_images, 9},
      {"eleventh row never", {"R11"}, {}, ImageCellWant::without_images, std::nullopt},
      {"first listed row wins", {"R08", "R02"}, {}, ImageCellWant::without_images, 1},
      {"handled rows are passed over", {"R08", "R02"}, {"R02"}, ImageCellWant::without_images, 7},
      {"upload passes over an entry with images", {"R03"}, {}, ImageCellWant::without_images, std::nullopt},
      {"removal takes an entry with images", {"R03"}, {}, ImageCellWant::with_images, 2},
      {"removal needs exactly Image", {"R05"}, {}, ImageCellWant::with_images, std::nullopt},
      {"upload treats other text as no images", {"R05"}, {}, ImageCellWant::without_images, 4},
      {"workbook text is not trimmed", {"R04 "}, {}, ImageCellWant::without_images, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument is the first data row.
    auto found = run(survey_grid::scan_for_candidate(page(), 2, c.listed, c.handled, c.want));
    ASSERT_TRUE(found) << found.error();
    // The outer Result carries errors; the inner optional is empty when no row in the ten
    // qualifies.
    ASSERT_EQ(found->has_value(), c.k.has_value());
    if (c.k) {
      EXPECT_EQ((*found)->k, *c.k);
    }
  }
}

// Each case calls next_page up to six times. For each page reached it records the survey number in
// row 2, cell 5, the pages the fake saw posted back, and the lines the app was given.
TEST_F(SurveyGridTest, NextPageWalksPastThePagerWindowAndStopsAtTheLastPage) {
  // The ellipsis links' hrefs can no longer be read: the next-link check fails.
  const std::string unreadable_href =
      "document.querySelectorAll('#dgvServeyList a').forEach(a => { a.getAttribute = () => { throw new Error('no'); }; })";
  const json five_pages = {{"A"}, {"B"}, {"C"}, {"D"}, {"E"}};
  struct Case {
    const char* name;
    json config;
    std::string before;               // a script run on the first page before the walk
    std::vector<std::string> shown;   // survey number of each page moved to
    std::vector<int> posted;          // pages posted back during the walk
    std::vector<std::string> lines;
    ::testing::Matcher<const std::string&> error = ::testing::IsEmpty();  // of the error ending the walk
    std::string in_answers = "";      // a script run in every page a post-back brings
  };
  // Takes the pager's elements out of a page as the parser puts them in, before any step sees them.
  const auto strip = [](const std::string& selector) {
    // The observer watches the whole document, so elements matching the selector are removed as
    // soon as they are inserted, before any step can query them.
    return "new MutationObserver(() => document.querySelectorAll('" + selector +
           "').forEach(e => e.remove())).observe(document, {childList: true, subtree: true})";
  };
  // A pager that does not move, inside or past its window, gives a false result with a logged line
  // rather than an error. A post-back that shows the wrong page ends the walk with an error naming
  // both pages. A pager that cannot be read after a post-back ends the walk quietly, after the
  // move.
  const std::vector<Case> cases = {
      // [1 2 ...] [... 3 4 ...] [... 5]: the trailing ellipsis leads on, the leading one back.
      {"window shorter than the grid", {{"grid_pages", five_pages}, {"grid_page_buttons", 2}}, "",
       {"B", "C", "D", "E"}, {2, 3, 4, 5}, {}},
      {"window holds every page", {{"grid_pages", {{"A"}, {"B"}, {"C"}}}}, "", {"B", "C"}, {2, 3}, {}},
      // From page 3 of [... 3 4 ...]: the leading ellipsis posts page 2 and is passed over.
      {"walk begun inside a later window", {{"grid_pages", five_pages}, {"grid_page_buttons", 2}},
       std::string(survey_grid::page_postback_script(3)), {"D", "E"}, {4, 5}, {}},
      // [... 3]: only the leading ellipsis is left, and it never sends the walk back.
      {"a leading ellipsis on the last page leads nowhere",
       {{"grid_pages", {{"A"}, {"B"}, {"C"}}}, {"grid_page_buttons", 2}},
       std::string(survey_grid::page_postback_script(3)), {}, {}, {}},
      // [1 ...] [... 2 ...] [... 3]: every step is an ellipsis.
      {"window of one page", {{"grid_pages", {{"A"}, {"B"}, {"C"}}}, {"grid_page_buttons", 1}}, "", {"B", "C"},
       {2, 3}, {}},
      {"ellipsis that cannot be read", {{"grid_pages", {{"A"}, {"B"}}}, {"grid_page_buttons", 1}}, unreadable_href,
       {}, {}, {}, ::testing::StartsWith("Check next page failed: ")},
      {"single page", {{"grid_pages", {{"A"}}}}, "", {}, {}, {}},
      {"pager that does not move", {{"grid_pages", {{"A"}, {"B"}}}, {"grid_pager_stuck", true}}, "", {}, {2},
       {"Failed to advance past page 1"}},
      {"pager past its window that does not move",
       {{"grid_pages", {{"A"}, {"B"}}}, {"grid_page_buttons", 1}, {"grid_pager_stuck", true}}, "", {}, {2},
       {"Failed to advance past page 1"}},
      {"post-back from page 3 that shows page 1", {{"grid_pages", five_pages}, {"grid_pager_shows", {{"4", 1}}}}, "",
       {"B", "C"}, {2, 3, 4}, {}, "Grid showed page 1 after the post-back for page 4"},
      {"post-back past the next page", {{"grid_pages", five_pages}, {"grid_pager_shows", {{"3", 4}}}}, "", {"B"},
       {2, 3}, {}, "Grid showed page 4 after the post-back for page 3"},
      {"post-back whose page number cannot be read", {{"grid_pages", five_pages}}, "", {"B"}, {2}, {},
       ::testing::IsEmpty(), strip("#dgvServeyList tr.pager span")},
      {"post-back that brings a grid without a pager", {{"grid_pages", five_pages}}, "", {"B"}, {2}, {},
       ::testing::IsEmpty(), strip("#dgvServeyList tr.pager")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app per case, so its lines come only from this walk.
    testing::RecordingApp app;
    show(c.config);
    // A "before" script such as the post-back for page 3 reloads the page, so the grid is awaited
    // for up to 10000 ms before the walk.
    if (!c.before.empty()) {
      auto ran = run(page().evaluate(c.before));
      ASSERT_TRUE(ran) << ran.error();
      auto grid = run(wait_for_element(page(), "#dgvServeyList", 10000));
      ASSERT_TRUE(grid) << grid.error();
    }
    std::string in_answers_id;
    if (!c.in_answers.empty()) {
      // The source runs in every new document before the page's own scripts, so only pages brought
      // by post-backs are affected, not the one already shown. The identifier is kept to remove it
      // before the next case.
      auto added = run(page().send("Page.addScriptToEvaluateOnNewDocument", {{"source", c.in_answers}}));
      ASSERT_TRUE(added) << added.error();
      in_answers_id = (*added)["identifier"];
    }
    // Counted after the "before" script, so its post-back, e.g. for page 3, is not among the
    // walk's posted pages.
    const auto posted_before = fake_->records("grid_page").size();
    std::vector<std::string> shown;
    std::string error;
    // The longest expected walk moves four times, so six steps bound a walk that never reports its
    // end.
    for (int step = 0; step < 6; ++step) {
      auto moved = run(survey_grid::next_page<TableLayout>(page(), app));
      if (!moved) {
        error = moved.error();
        break;
      }
      // A false value means there is no next page; the walk ends without an error.
      if (!*moved) break;
      // value_or("?") keeps a failed read visible in the shown list instead of dropping it.
      shown.push_back(run(survey_grid::get_cell_text(page(), survey_grid::row_selector(2), 5)).value_or("?"));
    }
    if (!in_answers_id.empty()) {
      auto removed = run(page().send("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", in_answers_id}}));
      ASSERT_TRUE(removed) << removed.error();
    }
    EXPECT_THAT(error, c.error);
    EXPECT_EQ(shown, c.shown);
    std::vector<int> posted;
    const auto records = fake_->records("grid_page");
    for (auto i = posted_before; i < records.size(); ++i) posted.push_back(records[i]["page"]);
    EXPECT_EQ(posted, c.posted);
    EXPECT_EQ(app.lines(), c.lines);
  }
}

// Links are sought only under #dgvServeyList > tbody > tr:nth-child(row) > td > table > tbody > tr
// > td > a. A link loose in the row's cell, in another row, or in another table is never found.
// Text is trimmed before it is compared.
TEST_F(SurveyGridTest, NextPageLinkIsTheNumberOrTheEllipsisThatPostsItBack) {
  show({{"grid_pages", {{"A"}}}});
  const auto link = [](const std::string& page, const std::string& text) {
    // The href posts the grid back with Page$ and the page number, as the pager's links do.
    return "<a href=\"javascript:__doPostBack('dgvServeyList','Page$" + page + "')\">" + text + "</a>";
  };
  const auto cell = [&](const std::string& page, const std::string& text) {
    return "<td>" + link(page, text) + "</td>";
  };
  // A grid row holding a pager: the current page as plain text, then `links`, in a table of
  // its own inside the row's first cell; `loose` sits in that cell beside the pager's table.
  const auto pager = [](const std::string& links, const std::string& loose = "") {
    // The current page, 2, is plain text in a span, so the next page asked for is 3.
    return "<tr><td>" + loose + "<table><tbody><tr><td><span>2</span></td>" + links +
           "</tr></tbody></table></td><td></td></tr>";
  };
  // Holds "3" as a cell's text but not as a link, so a data row above the pager offers no false
  // match.
  const std::string data_row = "<tr><td>R01</td><td>3</td></tr>";
  struct Case {
    const char* name;
    std::string rows;        // the grid's rows
    int pager_row;           // the row asked about, from 1
    bool found;              // whether the script finds the link to page 3
    std::string after = "";  // more of the page after the grid
  };
  const std::vector<Case> cases = {
      {"number with blanks around it", pager(cell("3", " 3 ")), 1, true},
      {"ellipsis past the window", pager(cell("1", "1") + cell("3", "...")), 1, true},
      {"ellipsis with blanks around it", pager(cell("3", " ... ")), 1, true},
      {"the number before an ellipsis to another page", pager(cell("3", "3") + cell("5", "...")), 1, true},
      {"leading ellipsis back to an earlier window", pager(cell("2", "...") + cell("4", "4")), 1, false},
      {"ellipsis to a page past the next", pager(cell("4", "...")), 1, false},
      {"ellipsis to a page that only begins with the number", pager(cell("30", "...")), 1, false},
      {"ellipsis to a page that only ends with the number", pager(cell("13", "...")), 1, false},
      {"ellipsis without a post-back", pager("<td><a>...</a></td>"), 1, false},
      {"other text that posts the page back", pager(cell("3", "Next")), 1, false},
      {"two dots that post the page back", pager(cell("3", "..")), 1, false},
      {"a number that only ends with it", pager(cell("13", "13")), 1, false},
      {"pager row below the data rows", data_row + data_row + pager(cell("3", "3")), 3, true},
      {"ellipsis in a pager row below the data rows", data_row + pager(cell("3", "...")), 2, true},
      {"the number in a row other than the one asked about", pager(cell("3", "3")) + data_row, 2, false},
      {"a link in the pager row's cell but outside its table", pager("", link("3", "3")), 1, false},
      {"an ellipsis in the pager row's cell but outside its table", pager("", link("3", "...")), 1, false},
      {"the same pager in another table of the page", pager(""), 1, false,
       "<table id=\"other\"><tbody>" + pager(cell("3", "3") + cell("3", "...")) + "</tbody></table>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string html = "<table id=\"dgvServeyList\"><tbody>" + c.rows + "</tbody></table>" + c.after;
    // json(html).dump() turns the HTML into a quoted, escaped JavaScript string literal. Replacing
    // the body drops the fake's grid for the rest of this test.
    auto set = run(page().evaluate("document.body.innerHTML = " + json(html).dump()));
    ASSERT_TRUE(set) << set.error();
    auto found = run(page().evaluate(survey_grid::next_page_link_script(c.pager_row, 3)));
    ASSERT_TRUE(found) << found.error();
    // The script returns a boolean, compared as a JSON value.
    EXPECT_EQ(*found, json(c.found));
  }
}

TEST_F(SurveyGridTest, NextPageWaitSeesAStop) {
  testing::RecordingApp app;
  show({{"grid_pages", {{"A"}, {"B"}}}});
  // The flag is already set before next_page is called; reset_stop_flag makes it the one the waits
  // read.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  reset_stop_flag(flag);
  auto moved = run(survey_grid::next_page<TableLayout>(page(), app));
  ASSERT_FALSE(moved);
  // The stop turns into an error result, not a false one, so a caller ends the walk on it.
  EXPECT_EQ(moved.error(), "Stopped by user");
  EXPECT_EQ(fake_->records("grid_page").size(), 1u);  // the post-back went out before the wait
}

}  // namespace
}  // namespace morvane
