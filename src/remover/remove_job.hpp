#pragma once
// The image-removal job: the billing images of every survey entry listed in the user's workbook
// that has images are deleted, page after page of the billing page's survey grid.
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

// Ticks every enabled delete box of editor rows 02 to 07 and answers how many it ticked.
extern const std::string_view DELETE_BOXES_SCRIPT;

namespace remover {

inline constexpr std::string_view FIRST_DELETE_BOX_SELECTOR = "#dtgEditImage_ctl02_chkDel";
inline constexpr std::uint64_t EDITOR_WAIT_MS = 10000;

// "__doPostBack('dgvServeyList$ctlNN$lbShowImage', '')" for the grid row at scan index k.
std::string image_link_postback_script(int k);

// The grid's layout read as Layout; same texts as survey_grid::get_table_layout.
Task<Result<Layout>> get_table_layout(devtools::Page& page);
Task<Result<std::string>> get_cell_text(devtools::Page& page, std::string row_selector, unsigned cell);

}  // namespace remover

// One visit of the grid page shown: removes the images of every listed entry that has them, until
// none is left; answers the survey numbers handled during this visit.
Task<Result<std::vector<std::string>>> remove_page(devtools::Page& page, const std::vector<std::string>& survey_numbers,
                                                   AppHandle& app, const StopFlag& stop);

// The whole job; answers the survey numbers handled, in order, or an error text. The browser is
// closed on every path after a successful launch.
Task<Result<std::vector<std::string>>> run_remove_job(AppHandlePtr app, RemoveConfig config, StopFlag stop,
                                                      PortalSettings portal);

}  // namespace morvane
