// The page-script texts of the grid steps: every inserted text lands escaped inside its
// single-quoted literal, and the control numbers follow the scan index.
#include <gtest/gtest.h>

#include "remover/remove_job.hpp"
#include "survey_grid/survey_grid.hpp"
#include "uploader/upload_job.hpp"

namespace morvane {
namespace {

// control_number gives the scan index plus two as two digits, e.g. 0 -> "02", 7 -> "09", 8 ->
// "10". The image-link post-back for index 9 uses the same number, ctl11. row_selector puts its
// argument straight into nth-child.
TEST(GridScripts, ControlNumbersFollowTheScanIndex) {
  const std::vector<std::pair<int, std::string>> cases = {{0, "02"}, {7, "09"}, {8, "10"}, {9, "11"}};
  for (const auto& [k, expected] : cases) EXPECT_EQ(survey_grid::control_number(k), expected) << k;
  EXPECT_EQ(remover::image_link_postback_script(9), "__doPostBack('dgvServeyList$ctl11$lbShowImage', '')");
  EXPECT_EQ(survey_grid::row_selector(11), "#dgvServeyList > tbody > tr:nth-child(11)");
}

// Each case checks how text is placed inside a single-quoted JavaScript literal. A quote becomes
// \', a backslash becomes \\, and newline and carriage return become \n and \r. This holds in
// selectors and in values. Cell indexes and row numbers go in unquoted. The page number in the
// next-link script is compared as the quoted text '3'.
TEST(GridScripts, InsertedTextsAreEscaped) {
  struct Case {
    std::string script;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {uploader::fill_field_script("#a[x='1']", "it's \\ here\nnext\r"),
       "(() => { const el = document.querySelector('#a[x=\\'1\\']'); el.value = ''; "
       "el.value = 'it\\'s \\\\ here\\nnext\\r'; el.dispatchEvent(new Event('change')); })()"},
      {uploader::click_by_id_script("b'n"), "document.getElementById('b\\'n').click()"},
      {survey_grid::td_count_script("tr[x='1']"),
       "(() => { const tr = document.querySelector('tr[x=\\'1\\']'); return tr ? tr.querySelectorAll('td').length : 0; })()"},
      {survey_grid::cell_text_script("tr", 15),
       "(() => { const tr = document.querySelector('tr'); if (!tr) return ''; const tds = tr.querySelectorAll('td'); "
       "return tds[15] ? tds[15].innerText.trim() : ''; })()"},
      {survey_grid::page_postback_script(3), "__doPostBack('dgvServeyList', 'Page$3')"},
      {survey_grid::next_page_link_script(14, 3),
       "(() => { const links = document.querySelectorAll('#dgvServeyList > tbody > tr:nth-child(14) > td > table > "
       "tbody > tr > td > a'); for (const a of links) { if (a.innerText.trim() === '3') return true; } return false; })()"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.script, c.expected);
}

// Only the byte lengths of the two stored scripts are pinned, so an edit that changes either
// text's length fails here.
TEST(GridScripts, FixedScriptsKeepTheirStoredForm) {
  EXPECT_EQ(survey_grid::GRID_LAYOUT_SCRIPT.size(), 661u);
  EXPECT_EQ(DELETE_BOXES_SCRIPT.size(), 400u);
}

}  // namespace
}  // namespace morvane
