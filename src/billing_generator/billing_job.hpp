#pragma once
// The billing-report job: signs in through Chrome only to obtain the portal's session cookie,
// closes the browser, then posts the billing page's paging form once per grid page, reads each
// answer's survey grid and exports the collected rows as the billing workbook.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/portal_settings.hpp"
#include "core/app_handle.hpp"
#include "core/records.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "state/app_state.hpp"
#include "workbook/billing_workbook.hpp"

namespace morvane {

inline constexpr std::uint32_t MAX_BILLING_PAGES = 100;

// The job's answer when the work ends for `reason` during its page loop: nothing is exported.
inline std::string billing_ended(std::string_view reason) { return std::string(reason) + "; no workbook was written"; }

// The billing lines of one grid page: every "#dgvServeyList > tbody > tr" with at least 20
// "td" cells (at any depth), read from cells 5 to 10 and 17 to 19, each the text of the cell
// trimmed of Unicode white space. Never fails; anything else gives no row.
std::vector<BillingRow> parse_billing_rows(std::string_view html);

// The form fields of the post for page `page`, in the order they are sent.
std::vector<std::pair<std::string, std::string>> billing_form_fields(const BillingConfig& config,
                                                                    std::uint32_t page);

// The Cookie header value of the billing posts.
std::string billing_cookie_header(std::string_view session_id);

// The job after the browser session: the announcement, the page loop and the export, with the
// session cookie already in hand. It reads at most MAX_BILLING_PAGES pages and exports what it
// read; when the last of them still brought new rows, a line before the export says the list may
// go on. A stop is seen only between pages: the request in flight completes and its page counts.
// The application's shutdown, like the end of the page that started the job, exports nothing: it
// ends the request in flight, and an end seen between pages or before the export ends the job with
// billing_ended().
Task<Result<std::uint64_t>> run_billing_pages(AppHandle& app, BillingConfig config, StopFlag stop,
                                              PortalSettings portal, std::string session_id);

// Runs the job; answers the number of rows exported, or an error text.
Task<Result<std::uint64_t>> run_billing_job(AppHandlePtr app, BillingConfig config, StopFlag stop,
                                            PortalSettings portal);

}  // namespace morvane
