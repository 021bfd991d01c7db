#pragma once
// The image-upload job: every survey entry listed in the user's workbook that has no billing
// images yet gets the user's images (one per editor row, in the user's order), the upload date
// and the tax invoice number, page after page of the billing page's survey grid.
#include <string>
#include <string_view>
#include <vector>

#include "browser/devtools/page.hpp"
#include "browser/portal_settings.hpp"
#include "core/app_handle.hpp"
#include "core/records.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "state/app_state.hpp"

namespace morvane {
namespace uploader {

inline constexpr std::string_view EDITOR_READY_SELECTOR = "#dtgEditImage_ctl02_Browsepath";
inline constexpr std::uint64_t EDITOR_WAIT_MS = 10000;

// "(() => { const el = document.querySelector('SEL'); el.value = ''; el.value = 'VALUE'; ... })()"
// with both texts escaped for the single-quoted literals.
std::string fill_field_script(std::string_view selector, std::string_view value);
// "document.getElementById('ID').click()" with the id escaped.
std::string click_by_id_script(std::string_view element_id);

// The grid's layout read as TableLayout; same texts as survey_grid::get_table_layout.
Task<Result<TableLayout>> get_table_layout(devtools::Page& page);
Task<Result<std::string>> get_cell_text(devtools::Page& page, std::string row_selector, unsigned cell);

}  // namespace uploader

// Puts one file into the file input that `selector` matches (DOM.getDocument, DOM.querySelector,
// DOM.describeNode, DOM.setFileInputFiles). Errors: "GetDocument failed: ",
// "QuerySelector '<sel>' failed: ", "Describe node '<sel>' failed: ",
// "Set file input failed for '<path>': ", each followed by the protocol error.
Task<Result<void>> set_file_input(devtools::Page& page, std::string selector, std::string path);

// One grid page: uploads to every listed entry without images, until none is left; answers the
// survey numbers saved during this call. Reads `stop` at the top of its loop; its two waits see a
// stop through the process-wide slot and fail with "Stopped by user".
Task<Result<std::vector<std::string>>> upload_page(devtools::Page& page, const std::vector<std::string>& survey_numbers,
                                                   const std::vector<std::string>& image_paths,
                                                   const std::string& date, const std::string& tax_invoice,
                                                   AppHandle& app, const StopFlag& stop);

// The whole job: workbook, image files (uploader::check_image_files; no browser is started for a
// bad one), Chrome, login, billing page, the page walk, the closing line. Answers
// the survey numbers saved, in order (a number saved on two pages twice), or an error text. The
// browser is closed on every path after a successful launch.
Task<Result<std::vector<std::string>>> run_upload_job(AppHandlePtr app, UploadConfig config, StopFlag stop,
                                                      PortalSettings portal);

}  // namespace morvane
