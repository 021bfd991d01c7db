/*
 * Builds the page scripts that read and drive the dgvServeyList grid, and the coroutines that run
 * them through devtools::Page::evaluate. get_table_layout finds the first data row and the pager
 * row. scan_for_candidate starts from that first data row and reads cell counts and cell texts row
 * by row. next_page reads the pager's current page, checks for a link to the next one, posts back,
 * waits for the grid, then reads the layout and page number again to confirm the move. Every read
 * goes to the live page, and each evaluation failure becomes an error text naming the step that
 * failed.
 */
#include "survey_grid/survey_grid.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "browser/emit_log.hpp"
#include "browser/waits.hpp"
#include "core/record_json.hpp"

namespace morvane::survey_grid {

// Row numbers come back 1-based for nth-child: loop index i gives i + 1. Example: index 0 is a
// header of 1 td, indexes 1 to 10 are data rows of 25 tds, and index 11 is a pager of 3 tds; this
// gives firstDataRow 2 and paginationRow 12. A short row before any data row is passed over
// because firstDataRow is still -1. Both values stay -1 when no row qualifies.
const std::string_view GRID_LAYOUT_SCRIPT =
    "(() => {\n"
    "            const rows = document.querySelectorAll('#dgvServeyList > tbody > tr');\n"
    "            let firstDataRow = -1;\n"
    "            let paginationRow = -1;\n"
    "            for (let i = 0; i < rows.length; i++) {\n"
    "                const tds = rows[i].querySelectorAll('td');\n"
    "                if (firstDataRow === -1 && tds.length >= 20) {\n"
    "                    firstDataRow = i + 1;\n"
    "                }\n"
    "                if (firstDataRow !== -1 && tds.length >= 2 && tds.length < 20) {\n"
    "                    paginationRow = i + 1;\n"
    "                    break;\n"
    "                }\n"
    "            }\n"
    "            return JSON.stringify({ firstDataRow, paginationRow });\n"
    "        })()";

namespace {

// Names the JSON type for the "expected a string" error text.
const char* json_kind(const nlohmann::json& value) {
  return value.is_null() ? "null" : value.type_name();
}

// A page number read back from a script: a signed 32-bit integer, else 0.
std::int32_t as_page_number(const nlohmann::json& value) {
  // The signed and unsigned integer forms are checked apart. Any value outside the int32 range,
  // such as 4294967296, becomes 0, the same as a float, string or null, and callers read 0 as "no
  // readable page".
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max())
      return static_cast<std::int32_t>(n);
    return 0;
  }
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    return n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ? static_cast<std::int32_t>(n) : 0;
  }
  return 0;
}

// Overloads chosen by a null pointer of the record type, so the get_table_layout template reaches
// the matching parser without a specialization.
Result<TableLayout> parse_layout_record(std::string_view text, TableLayout*) { return parse_table_layout(text); }
Result<Layout> parse_layout_record(std::string_view text, Layout*) { return parse_layout(text); }

}  // namespace

// nth-child is 1-based, so the row numbers from GRID_LAYOUT_SCRIPT go in unchanged.
std::string row_selector(std::int64_t row) { return "#dgvServeyList > tbody > tr:nth-child(" + std::to_string(row) + ")"; }

// Example: k = 0 gives "02", k = 8 gives "10", k = 98 gives "100". Grid edit buttons and
// image-editor rows are both numbered through this.
std::string control_number(int k) {
  std::string digits = std::to_string(k + 2);
  return digits.size() < 2 ? "0" + digits : digits;
}

// A missing row counts as 0 tds, so the row past the end of the grid looks like a short row to
// callers.
std::string td_count_script(std::string_view selector) {
  return "(() => { const tr = document.querySelector('" + escape_js_single_quotes(std::string(selector)) +
         "'); return tr ? tr.querySelectorAll('td').length : 0; })()";
}

// `cell` indexes the row's td list from 0, nested tds included. A missing row or an index past the
// end gives ''.
std::string cell_text_script(std::string_view selector, unsigned cell) {
  return "(() => { const tr = document.querySelector('" + escape_js_single_quotes(std::string(selector)) +
         "'); if (!tr) return ''; const tds = tr.querySelectorAll('td'); return tds[" + std::to_string(cell) +
         "] ? tds[" + std::to_string(cell) + "].innerText.trim() : ''; })()";
}

namespace {
// The page links of the pager row, escaped for a single-quoted literal.
std::string pager_links_selector(std::int32_t pager_row) {
  // Already escaped here, so callers place the result in the literal without escaping it again.
  return escape_js_single_quotes(row_selector(pager_row) + " > td > table > tbody > tr > td > a");
}
}  // namespace

// The current page is the pager's span, not a link. A missing span gives 0, and any result that is
// not an in-range integer becomes 0 through as_page_number.
std::string current_page_script(std::int32_t pager_row) {
  return "(() => { const span = document.querySelector('" +
         escape_js_single_quotes(row_selector(pager_row) + " > td > table > tbody > tr > td > span") +
         "'); return span ? parseInt(span.innerText) : 0; })()";
}

std::string next_page_link_script(std::int32_t pager_row, std::int32_t page_number) {
  // A pager shows a window of page numbers; past its end an ellipsis link "..." posts back the
  // first page after the window, so that link leads to the next page as well. The ellipsis
  // before a later window posts back an earlier page and so never matches.
  const std::string number = escape_js_single_quotes(std::to_string(page_number));
  // In the C++ literal, "\\$" and "\\d" reach JavaScript as \$ and \d. Example: the pager shows 1
  // to 10 and then "...", the current page is 10, and the number is "11". No link reads "11", but
  // the ellipsis href names 'Page$11', so the script answers true. The capture is compared as
  // text, so "011" would not match.
  return "(() => { const links = document.querySelectorAll('" + pager_links_selector(pager_row) +
         "'); for (const a of links) { const text = a.innerText.trim(); if (text === '" + number +
         "') return true; if (text === '...') { const m = /'Page\\$(\\d+)'/.exec(a.getAttribute('href') || ''); "
         "if (m && m[1] === '" + number + "') return true; } } return false; })()";
}

// The event argument takes the same Page$N form that the pager links carry.
std::string page_postback_script(std::int32_t page_number) {
  return "__doPostBack('dgvServeyList', '" + escape_js_single_quotes("Page$" + std::to_string(page_number)) + "')";
}

template <class LayoutRecord>
Task<Result<LayoutRecord>> get_table_layout(devtools::Page& page) {
  auto value = co_await page.evaluate(std::string(GRID_LAYOUT_SCRIPT));
  if (!value) co_return fail("get_table_layout failed: " + value.error());
  // The script answers through JSON.stringify, so any other type means the evaluation did not run
  // the script as written.
  if (!value->is_string())
    co_return fail(std::string("Failed to parse layout result: expected a string, got ") + json_kind(*value));
  auto layout = parse_layout_record(value->template get_ref<const std::string&>(), static_cast<LayoutRecord*>(nullptr));
  if (!layout) co_return fail("Failed to deserialize layout: " + layout.error());
  co_return *layout;
}

// Explicit instantiations let the header declare the template without its body; only these two
// record types link.
template Task<Result<TableLayout>> get_table_layout<TableLayout>(devtools::Page&);
template Task<Result<Layout>> get_table_layout<Layout>(devtools::Page&);

Task<Result<std::uint64_t>> get_td_count(devtools::Page& page, std::string selector) {
  auto value = co_await page.evaluate(td_count_script(selector));
  if (!value) co_return fail("get_td_count failed: " + value.error());
  // The count may arrive as an unsigned or a signed JSON integer; a negative or non-integer answer
  // becomes 0.
  if (value->is_number_unsigned()) co_return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    co_return static_cast<std::uint64_t>(value->get<std::int64_t>());
  co_return std::uint64_t{0};
}

Task<Result<std::string>> get_cell_text(devtools::Page& page, std::string selector, unsigned cell) {
  auto value = co_await page.evaluate(cell_text_script(selector, cell));
  if (!value) co_return fail("get_cell_text failed: " + value.error());
  // Any non-string answer is read as an empty cell rather than an error.
  if (!value->is_string()) co_return std::string();
  co_return value->get<std::string>();
}

Task<Result<std::optional<Candidate>>> scan_for_candidate(devtools::Page& page, std::int32_t first_data_row,
                                                          const std::vector<std::string>& survey_numbers,
                                                          const std::vector<std::string>& handled,
                                                          ImageCellWant want) {
  // Example: first_data_row 2 scans rows 2 to 11. The answer carries k, not the row number,
  // because control_number(k) names the row's edit button.
  for (int k = 0; k < ROWS_PER_SCAN; ++k) {
    const std::string selector = row_selector(static_cast<std::int64_t>(first_data_row) + k);
    auto cells = co_await get_td_count(page, selector);
    if (!cells) co_return fail(cells.error());
    // The pager row and the missing row past the grid both fall below the cell minimum, so the
    // scan ends there and never reads their cells.
    if (*cells < static_cast<std::uint64_t>(MIN_DATA_ROW_CELLS)) break;

    auto survey = co_await get_cell_text(page, selector, SURVEY_NUMBER_CELL);
    if (!survey) co_return fail(survey.error());
    if (std::find(survey_numbers.begin(), survey_numbers.end(), *survey) == survey_numbers.end()) continue;

    auto images = co_await get_cell_text(page, selector, IMAGES_CELL);
    if (!images) co_return fail(images.error());
    // Only the exact text "Image" counts, so "image" or "Images" is read as a row without images.
    const bool has_images = *images == IMAGE_MARK;
    if (has_images != (want == ImageCellWant::with_images)) continue;

    // Tested last; the order of the three filters changes only how many cells are read, not which
    // row is chosen.
    if (std::find(handled.begin(), handled.end(), *survey) != handled.end()) continue;
    co_return std::optional<Candidate>(Candidate{k, std::move(*survey)});
  }
  co_return std::optional<Candidate>();
}

template <class LayoutRecord>
Task<Result<bool>> next_page(devtools::Page& page, AppHandle& app) {
  auto layout = co_await get_table_layout<LayoutRecord>(page);
  if (!layout) co_return fail(layout.error());
  // No pager row means the grid has a single page.
  if (layout->paginationRow == -1) co_return false;

  auto current_value = co_await page.evaluate(current_page_script(layout->paginationRow));
  if (!current_value) co_return fail("Get current page failed: " + current_value.error());
  const std::int32_t current = as_page_number(*current_value);
  // An unreadable current page ends the walk quietly rather than failing.
  if (current == 0) co_return false;
  // The portal cannot show a page past the largest number; treat it as the last page.
  if (current == std::numeric_limits<std::int32_t>::max()) co_return false;

  auto has_next = co_await page.evaluate(next_page_link_script(layout->paginationRow, current + 1));
  if (!has_next) co_return fail("Check next page failed: " + has_next.error());
  // Only a boolean true counts; any other answer is treated as no link.
  if (*has_next != nlohmann::json(true)) co_return false;

  auto posted = co_await page.evaluate(page_postback_script(current + 1));
  if (!posted) co_return fail("doPostBack failed: " + posted.error());

  // The grid element exists before the post-back as well, so this wait only confirms that a grid
  // is present after the pause. The layout and page number read next are what confirm the move.
  co_await sleep_for(std::chrono::milliseconds(1000));
  auto waited = co_await wait_for_element(page, std::string(GRID_SELECTOR), GRID_WAIT_MS);
  if (!waited) co_return fail(waited.error());

  auto after = co_await get_table_layout<LayoutRecord>(page);
  if (!after) co_return fail(after.error());
  // Without a pager the new page number cannot be read, so the move is taken as done.
  if (after->paginationRow == -1) co_return true;

  auto shown_value = co_await page.evaluate(current_page_script(after->paginationRow));
  if (!shown_value) co_return fail("Verify page failed: " + shown_value.error());
  const std::int32_t shown = as_page_number(*shown_value);
  // An unreadable number (0) says nothing against the move.
  if (shown == 0 || shown == current + 1) co_return true;
  // Any other page would skip page C + 1 or send the walk round again: end the walk here.
  if (shown != current)
    co_return fail("Grid showed page " + std::to_string(shown) + " after the post-back for page " +
                   std::to_string(current + 1));

  // Example: current 3, shown 3 after the post-back for page 4. The grid did not move, so the line
  // is logged and the walk stops without an error.
  emit_log(app, "Failed to advance past page " + std::to_string(current));
  co_return false;
}

template Task<Result<bool>> next_page<TableLayout>(devtools::Page&, AppHandle&);
template Task<Result<bool>> next_page<Layout>(devtools::Page&, AppHandle&);

}  // namespace morvane::survey_grid
