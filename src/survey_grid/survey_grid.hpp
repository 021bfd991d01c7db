#pragma once
// The survey grid of the billing page (an ASP.NET data grid, id dgvServeyList), as the upload and
// removal jobs walk it: where its data rows and pager lie, the cells of one row, the scan of one
// grid page for the next entry to handle, and the step to the next grid page.
//
// Nothing is cached between calls: every post-back replaces the grid, so each call reads the
// page afresh.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/devtools/page.hpp"
#include "core/app_handle.hpp"
#include "core/records.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace morvane::survey_grid {

// Finds the first data row (20 or more cells, nested tables included) and, from the next row on,
// the first row of 2 to 19 cells (the pager); answers {"firstDataRow":..,"paginationRow":..}.
extern const std::string_view GRID_LAYOUT_SCRIPT;

inline constexpr int MIN_DATA_ROW_CELLS = 20;
inline constexpr int ROWS_PER_SCAN = 10;
inline constexpr int SURVEY_NUMBER_CELL = 5;
inline constexpr int IMAGES_CELL = 15;
inline constexpr std::string_view IMAGE_MARK = "Image";
inline constexpr std::string_view GRID_SELECTOR = "#dgvServeyList";
inline constexpr std::uint64_t GRID_WAIT_MS = 10000;

// "#dgvServeyList > tbody > tr:nth-child(ROW)" for a 1-based row number.
std::string row_selector(std::int64_t row);
// The control number of the grid row at scan index k: k + 2 with at least two digits ("02").
std::string control_number(int k);

// Page script texts; every text placed inside a single-quoted literal is escaped.
std::string td_count_script(std::string_view row_selector);
std::string cell_text_script(std::string_view row_selector, unsigned cell);
std::string current_page_script(std::int32_t pager_row);
// True when a pager link's trimmed text is exactly `page_number`, or when it is the ellipsis link
// "..." whose post-back names "Page$" + `page_number`: the first page past the pager's window.
std::string next_page_link_script(std::int32_t pager_row, std::int32_t page_number);
std::string page_postback_script(std::int32_t page_number);

// The grid's layout as TableLayout (upload job) or Layout (removal job).
// Errors: "get_table_layout failed: ", "Failed to parse layout result: ",
// "Failed to deserialize layout: ", each followed by the underlying text.
template <class LayoutRecord>
Task<Result<LayoutRecord>> get_table_layout(devtools::Page& page);

// Number of td elements in the row (0 for a missing row or an unreadable result).
// Error: "get_td_count failed: " + the evaluation error.
Task<Result<std::uint64_t>> get_td_count(devtools::Page& page, std::string row_selector);

// The trimmed innerText of cell `cell` of the row ("" for a missing row or cell).
// Error: "get_cell_text failed: " + the evaluation error.
Task<Result<std::string>> get_cell_text(devtools::Page& page, std::string row_selector, unsigned cell);

// What a job looks for in a data row besides a listed, not yet handled survey number.
enum class ImageCellWant {
  without_images,  // upload: the images cell is not exactly "Image"
  with_images,     // removal: the images cell is exactly "Image"
};

struct Candidate {
  int k = 0;               // scan index: row firstDataRow + k
  std::string survey_number;
};

// The row scan of one grid page: rows firstDataRow + k for k = 0..9, ending at the first row with
// fewer than 20 cells. A row is the candidate when its survey number (cell 5) equals one of
// `survey_numbers` byte for byte, its images cell (cell 15) matches `want`, and the number is not
// in `handled`. No candidate: nullopt.
Task<Result<std::optional<Candidate>>> scan_for_candidate(devtools::Page& page, std::int32_t first_data_row,
                                                          const std::vector<std::string>& survey_numbers,
                                                          const std::vector<std::string>& handled,
                                                          ImageCellWant want);

// Moves the grid from page C to page C + 1: true when it shows page C + 1 (or a number that
// cannot be read, or no pager), false when there is no next page or the grid did not move (after
// the line "Failed to advance past page " + C). Any other page shown after the post-back is the
// error "Grid showed page " + shown + " after the post-back for page " + (C + 1), so the walk
// neither skips a page nor goes round; other errors are their own texts.
// The link to page C + 1 is the pager link whose trimmed text is C + 1, or the ellipsis link
// "..." whose post-back names "Page$" + (C + 1), so the walk goes on past the pager's window.
template <class LayoutRecord>
Task<Result<bool>> next_page(devtools::Page& page, AppHandle& app);

}  // namespace morvane::survey_grid
