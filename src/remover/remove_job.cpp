/*
 * Deletes the billing images of the surveys listed in a workbook by driving a browser page.
 * run_remove_job reads the numbers, launches the browser, logs in, opens the billing page and
 * hands over to walk_pages. walk_pages runs remove_page on the grid page shown, then turns pages
 * until there is no next page, a stop is requested or pagination fails. remove_page repeats a
 * cycle: read the layout, scan for a listed entry with images, open its image editor by postback,
 * tick the delete boxes, save and wait for the grid to return.
 */
#include "remover/remove_job.hpp"

#include <chrono>
#include <exception>
#include <optional>

#include "browser/billing_page.hpp"
#include "browser/emit_log.hpp"
#include "browser/chrome.hpp"
#include "browser/login.hpp"
#include "browser/waits.hpp"
#include "survey_grid/survey_grid.hpp"
#include "workbook/survey_numbers.hpp"

namespace morvane {

// Covers editor rows 02 to 07, six rows. padStart turns i = 2 into "02", giving the id
// dtgEditImage_ctl02_chkDel. Disabled boxes are neither ticked nor counted.
const std::string_view DELETE_BOXES_SCRIPT =
    "(() => {\n"
    "            let count = 0;\n"
    "            for (let i = 2; i <= 7; i++) {\n"
    "                const ctl = String(i).padStart(2, '0');\n"
    "                const cb = document.getElementById(`dtgEditImage_ctl${ctl}_chkDel`);\n"
    "                if (cb && !cb.disabled) {\n"
    "                    cb.checked = true;\n"
    "                    count++;\n"
    "                }\n"
    "            }\n"
    "            return count;\n"
    "        })()";

namespace {

// A null StopFlag means no stop can be requested.
bool stop_requested(const StopFlag& stop) { return stop && stop->load(); }

// Turns the script's answer into a count. 3 gives 3, while -1, 2.5 or "3" give 0, so an odd answer
// reads as nothing ticked and the save is skipped.
std::uint64_t as_count(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return 0;
}

// The first page is visited before any page turn. A stop or a pagination error ends the walk with
// the numbers gathered so far as success. A failure inside remove_page fails the whole walk, and
// those numbers are lost.
Task<Result<std::vector<std::string>>> walk_pages(devtools::Page& page, AppHandle& app,
                                                  const std::vector<std::string>& survey_numbers, const StopFlag& stop) {
  auto handled = co_await remove_page(page, survey_numbers, app, stop);
  if (!handled) co_return fail(handled.error());
  std::vector<std::string> removed = std::move(*handled);
  for (;;) {
    if (stop_requested(stop)) {
      emit_log(app, "Stopped by user");
      break;
    }
    auto moved = co_await survey_grid::next_page<Layout>(page, app);
    if (!moved) {
      emit_log(app, "Pagination error: " + moved.error());
      break;
    }
    // A false answer means there is no further page, so the walk ends.
    if (!*moved) break;
    auto visit = co_await remove_page(page, survey_numbers, app, stop);
    if (!visit) co_return fail(visit.error());
    removed.insert(removed.end(), visit->begin(), visit->end());
  }
  co_return removed;
}

}  // namespace

// Builds the ASP.NET postback call for the image link of the row at scan index k. The control name
// is escaped for a single-quoted JavaScript literal.
std::string remover::image_link_postback_script(int k) {
  return "__doPostBack('" + escape_js_single_quotes("dgvServeyList$ctl" + survey_grid::control_number(k) + "$lbShowImage") +
         "', '')";
}

Task<Result<Layout>> remover::get_table_layout(devtools::Page& page) {
  co_return co_await survey_grid::get_table_layout<Layout>(page);
}

Task<Result<std::string>> remover::get_cell_text(devtools::Page& page, std::string row_selector, unsigned cell) {
  co_return co_await survey_grid::get_cell_text(page, std::move(row_selector), cell);
}

// The handled list starts empty on each visit, so it holds only this page's numbers. It is passed
// to every scan.
Task<Result<std::vector<std::string>>> remove_page(devtools::Page& page, const std::vector<std::string>& survey_numbers,
                                                   AppHandle& app, const StopFlag& stop) {
  std::vector<std::string> handled;
  for (;;) {
    if (stop_requested(stop)) co_return handled;

    // The layout is read again on every cycle, because each save reloads the grid.
    auto layout = co_await remover::get_table_layout(page);
    if (!layout) co_return fail(layout.error());
    if (layout->firstDataRow == -1) {
      emit_log(app, "No data rows found");
      co_return handled;
    }

    auto candidate = co_await survey_grid::scan_for_candidate(page, layout->firstDataRow, survey_numbers, handled,
                                                              survey_grid::ImageCellWant::with_images);
    if (!candidate) co_return fail(candidate.error());
    // An empty answer means the scan found no more candidates on this page.
    if (!*candidate) co_return handled;
    const auto entry = **candidate;
    emit_log(app, entry.survey_number + " found with images, removing...");

    auto opened = co_await page.evaluate(remover::image_link_postback_script(entry.k));
    if (!opened) co_return fail("Click Image link failed: " + opened.error());
    // The 500 ms pause comes before the wait for the editor's first delete box.
    co_await sleep_for(std::chrono::milliseconds(500));
    auto editor = co_await wait_for_element(page, std::string(remover::FIRST_DELETE_BOX_SELECTOR), remover::EDITOR_WAIT_MS);
    if (!editor) co_return fail(editor.error());

    auto ticked = co_await page.evaluate(std::string(DELETE_BOXES_SCRIPT));
    if (!ticked) co_return fail("Check delete checkboxes failed: " + ticked.error());
    // If every box was disabled, nothing is saved. The entry is still recorded as handled and
    // counted in the total.
    if (as_count(*ticked) > 0) {
      auto saved = co_await page.evaluate("document.getElementById('bntok').click()");
      if (!saved) co_return fail("Click bntok failed: " + saved.error());
      // After the save, the code waits 1000 ms and then for the grid, so the next scan reads the
      // reloaded page.
      co_await sleep_for(std::chrono::milliseconds(1000));
      auto grid = co_await wait_for_element(page, std::string(survey_grid::GRID_SELECTOR), survey_grid::GRID_WAIT_MS);
      if (!grid) co_return fail(grid.error());
      emit_log(app, entry.survey_number + " images removed");
    }
    handled.push_back(entry.survey_number);
    emit_log(app, entry.survey_number + " done (" + std::to_string(handled.size()) + " total removed)");
  }
}

Task<Result<std::vector<std::string>>> run_remove_job(AppHandlePtr app, RemoveConfig config, StopFlag stop,
                                                      PortalSettings portal) {
  // The workbook is read before the launch, so a bad workbook never starts a browser.
  auto survey_numbers = read_survey_numbers(config.excelPath);
  if (!survey_numbers) co_return fail(survey_numbers.error());
  emit_log(*app, "Loaded " + std::to_string(survey_numbers->size()) + " survey numbers");

  auto launched = co_await launch_browser(config.headless);
  if (!launched) co_return fail(launched.error());
  // Held in an optional so that it can be destroyed right after the browser is closed.
  std::optional<BrowserSession> session(std::move(*launched));

  Result<std::vector<std::string>> outcome;
  // An exception is kept here and not passed on at once, because co_await is not allowed inside a
  // catch handler, and the browser must still be closed.
  std::exception_ptr fault;
  try {
    auto& page = session->page;
    auto signed_in = co_await login(page, app, config.username, config.password, portal);
    if (!signed_in) {
      outcome = fail(signed_in.error());
    } else if (auto billing = co_await open_billing_page(page, app, config.contractValue, portal); !billing) {
      outcome = fail(billing.error());
    } else {
      emit_log(*app, "Starting remove scan...");
      outcome = co_await walk_pages(page, *app, *survey_numbers, stop);
    }
    if (outcome)
      emit_log(*app, "All done. Removed images from " + std::to_string(outcome->size()) + " entries.");
    else
      emit_log(*app, "ERROR: " + outcome.error());
  } catch (...) {
    fault = std::current_exception();
  }
  co_await session->browser.close();
  session.reset();
  // A caught exception is rethrown only after the close, and then it takes the place of any
  // outcome.
  if (fault) std::rethrow_exception(fault);
  co_return outcome;
}

}  // namespace morvane
