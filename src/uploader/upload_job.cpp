/*
 * Runs the upload job. run_upload_job reads the survey numbers, checks the image files, launches
 * Chrome, logs in and opens the billing page, then walk_pages alternates upload_page with
 * next_page<TableLayout>. upload_page rereads the layout and rescans on every pass. It opens the
 * image editor of the chosen entry, fills one editor row per image and saves, then waits for the
 * grid to return. Its handled list starts empty on each grid page and grows with each save, so an
 * entry already saved is skipped by later scans of that page.
 */
#include "uploader/upload_job.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

#include "browser/billing_page.hpp"
#include "browser/emit_log.hpp"
#include "browser/chrome.hpp"
#include "browser/login.hpp"
#include "browser/waits.hpp"
#include "survey_grid/survey_grid.hpp"
#include "uploader/image_files.hpp"
#include "workbook/survey_numbers.hpp"

namespace morvane {
using uploader::click_by_id_script;
using uploader::fill_field_script;

namespace {

// An unset flag never asks to stop.
bool stop_requested(const StopFlag& stop) { return stop && stop->load(); }

// Image j uses editor row control_number(j), so image 0 lands in "#dtgEditImage_ctl02_...", the
// row EDITOR_READY_SELECTOR waits for.
std::string editor_row_selector(std::size_t image_index, std::string_view field) {
  return "#dtgEditImage_ctl" + survey_grid::control_number(static_cast<int>(image_index)) + "_" + std::string(field);
}

// The walk over every grid page once the billing page shows the contract's grid.
Task<Result<std::vector<std::string>>> walk_pages(devtools::Page& page, AppHandle& app, const UploadConfig& config,
                                                  const std::vector<std::string>& survey_numbers, const StopFlag& stop) {
  std::vector<std::string> uploaded;
  for (;;) {
    auto handled = co_await upload_page(page, survey_numbers, config.imagePaths, config.date, config.taxInvoice, app, stop);
    if (!handled) co_return fail(handled.error());
    uploaded.insert(uploaded.end(), handled->begin(), handled->end());

    // Checked after the page's numbers are added, so a stop keeps everything saved so far.
    if (stop_requested(stop)) {
      emit_log(app, "Stopped by user");
      break;
    }
    auto moved = co_await survey_grid::next_page<TableLayout>(page, app);
    // A pagination failure is logged and ends the walk, but the job still answers the numbers
    // uploaded so far.
    if (!moved) {
      emit_log(app, "Pagination error: " + moved.error());
      break;
    }
    if (!*moved) break;
  }
  co_return uploaded;
}

}  // namespace

std::string uploader::fill_field_script(std::string_view selector, std::string_view value) {
  // The field is emptied before the new value is written, and a change event is dispatched after
  // the write.
  return "(() => { const el = document.querySelector('" + escape_js_single_quotes(std::string(selector)) +
         "'); el.value = ''; el.value = '" + escape_js_single_quotes(std::string(value)) +
         "'; el.dispatchEvent(new Event('change')); })()";
}

std::string uploader::click_by_id_script(std::string_view element_id) {
  return "document.getElementById('" + escape_js_single_quotes(std::string(element_id)) + "').click()";
}

Task<Result<TableLayout>> uploader::get_table_layout(devtools::Page& page) {
  co_return co_await survey_grid::get_table_layout<TableLayout>(page);
}

Task<Result<std::string>> uploader::get_cell_text(devtools::Page& page, std::string row_selector, unsigned cell) {
  co_return co_await survey_grid::get_cell_text(page, std::move(row_selector), cell);
}

Task<Result<void>> set_file_input(devtools::Page& page, std::string selector, std::string path) {
  auto document = co_await page.send("DOM.getDocument");
  if (!document) co_return fail("GetDocument failed: " + document.error());
  // The document root's nodeId anchors the querySelector that follows.
  const auto root = document->value("root", nlohmann::json::object()).value("nodeId", nlohmann::json());
  if (!root.is_number_integer()) co_return fail("GetDocument failed: the answer has no root node");

  nlohmann::json query = {{"nodeId", root}, {"selector", selector}};
  auto found = co_await page.send("DOM.querySelector", std::move(query));
  if (!found) co_return fail("QuerySelector '" + selector + "' failed: " + found.error());

  // A reply without a nodeId is sent as 0.
  nlohmann::json describe = {{"nodeId", found->value("nodeId", nlohmann::json(0))}};
  auto described = co_await page.send("DOM.describeNode", std::move(describe));
  if (!described) co_return fail("Describe node '" + selector + "' failed: " + described.error());
  const auto backend = described->value("node", nlohmann::json::object()).value("backendNodeId", nlohmann::json());
  if (!backend.is_number_integer()) co_return fail("Describe node '" + selector + "' failed: the node has no backendNodeId");

  // setFileInputFiles is given the backendNodeId from describeNode, not the query's nodeId.
  nlohmann::json files = {{"files", nlohmann::json::array({path})}, {"backendNodeId", backend}};
  auto set = co_await page.send("DOM.setFileInputFiles", std::move(files));
  if (!set) co_return fail("Set file input failed for '" + path + "': " + set.error());
  co_return Result<void>();
}

Task<Result<std::vector<std::string>>> upload_page(devtools::Page& page, const std::vector<std::string>& survey_numbers,
                                                   const std::vector<std::string>& image_paths,
                                                   const std::string& date, const std::string& tax_invoice,
                                                   AppHandle& app, const StopFlag& stop) {
  std::vector<std::string> handled;
  for (;;) {
    if (stop_requested(stop)) co_return handled;

    // Read again on each pass, because the save posts back and replaces the grid.
    auto layout = co_await uploader::get_table_layout(page);
    if (!layout) co_return fail(layout.error());
    if (layout->firstDataRow == -1) {
      emit_log(app, "No data rows found");
      co_return handled;
    }

    // Passing `handled` makes the scan skip entries this call has already saved, even if a row
    // still shows no image mark.
    auto candidate = co_await survey_grid::scan_for_candidate(page, layout->firstDataRow, survey_numbers, handled,
                                                              survey_grid::ImageCellWant::without_images);
    if (!candidate) co_return fail(candidate.error());
    if (!*candidate) co_return handled;
    const auto& entry = **candidate;
    emit_log(app, entry.survey_number + " uploading...");

    // Example: k = 3 gives "dgvServeyList_ctl05_btnEditImage".
    const std::string edit_button = "dgvServeyList_ctl" + survey_grid::control_number(entry.k) + "_btnEditImage";
    auto clicked = co_await page.evaluate(click_by_id_script(edit_button));
    if (!clicked) co_return fail("Click edit failed: " + clicked.error());
    co_await sleep_for(std::chrono::milliseconds(500));
    auto editor = co_await wait_for_element(page, std::string(uploader::EDITOR_READY_SELECTOR), uploader::EDITOR_WAIT_MS);
    if (!editor) co_return fail(editor.error());

    for (std::size_t j = 0; j < image_paths.size(); ++j) {
      auto file_set = co_await set_file_input(page, editor_row_selector(j, "Browsepath"), image_paths[j]);
      if (!file_set) co_return fail(file_set.error());
      auto dated = co_await page.evaluate(fill_field_script(editor_row_selector(j, "txtcreatedate"), date));
      if (!dated) co_return fail("Fill date failed: " + dated.error());
      // Every row but the last gets its 1-based position, and the last gets the tax invoice.
      // Example: three images give "1", "2" and tax_invoice; a single image gets tax_invoice.
      const std::string invoice = j + 1 == image_paths.size() ? tax_invoice : std::to_string(j + 1);
      auto invoiced = co_await page.evaluate(fill_field_script(editor_row_selector(j, "txtTaxInvoiceNo"), invoice));
      if (!invoiced) co_return fail("Fill invoice failed: " + invoiced.error());
    }

    auto saved = co_await page.evaluate(click_by_id_script("bntok"));
    if (!saved) co_return fail("Click bntok failed: " + saved.error());
    // Recorded as soon as the save click is evaluated, before the grid is seen again.
    handled.push_back(entry.survey_number);
    emit_log(app, entry.survey_number + " done (" + std::to_string(handled.size()) + " total uploaded)");

    co_await sleep_for(std::chrono::milliseconds(1000));
    auto grid = co_await wait_for_element(page, std::string(survey_grid::GRID_SELECTOR), survey_grid::GRID_WAIT_MS);
    if (!grid) co_return fail(grid.error());
  }
}

Task<Result<std::vector<std::string>>> run_upload_job(AppHandlePtr app, UploadConfig config, StopFlag stop,
                                                      PortalSettings portal) {
  auto survey_numbers = read_survey_numbers(config.excelPath);
  if (!survey_numbers) co_return fail(survey_numbers.error());
  emit_log(*app, "Loaded " + std::to_string(survey_numbers->size()) + " survey numbers");

  // Both image checks run before launch_browser, so an empty or bad image list never starts
  // Chrome.
  if (config.imagePaths.empty()) co_return fail("No images selected");
  if (auto images = uploader::check_image_files(config.imagePaths); !images) co_return fail(images.error());
  emit_log(*app, "Using " + std::to_string(config.imagePaths.size()) + " image files");

  auto launched = co_await launch_browser(config.headless);
  if (!launched) co_return fail(launched.error());
  // Held in an optional so it can be released explicitly once the browser is closed.
  std::optional<BrowserSession> session(std::move(*launched));

  Result<std::vector<std::string>> outcome;
  std::exception_ptr fault;
  // A co_await is not allowed inside a handler, so the exception is only stored here and rethrown
  // after the browser is closed.
  try {
    auto& page = session->page;
    auto signed_in = co_await login(page, app, config.username, config.password, portal);
    if (!signed_in) {
      outcome = fail(signed_in.error());
    } else if (auto billing = co_await open_billing_page(page, app, config.contractValue, portal); !billing) {
      outcome = fail(billing.error());
    } else {
      emit_log(*app, "Starting upload scan...");
      outcome = co_await walk_pages(page, *app, config, *survey_numbers, stop);
    }
    // The closing line is logged for success and for error texts; a thrown exception skips it.
    if (outcome)
      emit_log(*app, "All done. Uploaded " + std::to_string(outcome->size()) + " entries.");
    else
      emit_log(*app, "ERROR: " + outcome.error());
  } catch (...) {
    fault = std::current_exception();
  }
  co_await session->browser.close();
  session.reset();  // releases the session, which ends Chrome if it still runs
  if (fault) std::rethrow_exception(fault);
  co_return outcome;
}

}  // namespace morvane
