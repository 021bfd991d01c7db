#include "billing_generator/billing_job.hpp"

#include <optional>

#include "browser/billing_page.hpp"
#include "browser/chrome.hpp"
#include "browser/emit_log.hpp"
#include "browser/login.hpp"
#include "core/end_scope.hpp"
#include "contracts/scrape_rules.hpp"
#include "http/client.hpp"
#include "http/decode.hpp"
#include "http/form.hpp"

namespace morvane {

std::vector<std::pair<std::string, std::string>> billing_form_fields(const BillingConfig& config, std::uint32_t page) {
  return {
      {"__EVENTTARGET", "dgvServeyList"},
      {"__EVENTARGUMENT", "Page$" + std::to_string(page)},
      {"ddContractName", config.contractValue},
      {"wuStartDate$txtCalendar", config.startDate},
      {"wuEndDate$txtCalendar", config.endDate},
  };
}

std::string billing_cookie_header(std::string_view session_id) {
  return session_cookie_header(session_id) + "; Listitem=PageIndex=0";
}

Task<Result<std::uint64_t>> run_billing_pages(AppHandle& app, BillingConfig config, StopFlag stop,
                                              PortalSettings portal, std::string session_id) {
  emit_log(app, "Starting billing generation: contract=" + config.contractValue + ", dates=" + config.startDate +
                    " to " + config.endDate);

  // A stop never aborts a page request: it is seen at the top of the next page. Only the
  // application's shutdown ends a transfer in flight.
  auto client = http::Client::create();
  if (!client) co_return fail("HTTP client error: " + client.error());

  const std::string url = portal.url(std::string(BILLING_PATH));
  const std::vector<http::Header> headers = {
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Cookie", billing_cookie_header(session_id)},
  };
  std::vector<BillingRow> collected;
  std::optional<BillingRow> previous_first;

  // Set when the last page that may be read still brought new rows: the list may go on past it.
  bool cut_at_limit = false;

  const auto& ending = end_signal_of(co_await boost::asio::this_coro::executor);
  for (std::uint32_t n = 1; n <= MAX_BILLING_PAGES; ++n) {
    // The application's end, or the end of the page that started the job, sets the same flag as
    // the stop button, but nobody is left to see an export then: the pages read so far would
    // replace the file at the output path unasked. Such an end begins before the flag is set, so
    // the end is read after the flag: a job that sees the flag has seen its end.
    const bool stop_seen = stop && stop->load();
    if (ending.requested()) co_return fail(billing_ended(ending.reason()));
    if (stop_seen) {
      emit_log(app, "Stopped by user");
      break;
    }
    const std::string page = std::to_string(n);
    emit_log(app, "Fetching page " + page + "...");
    auto response = co_await client->post(url, headers, http::form_urlencode(billing_form_fields(config, n)));
    if (!response) co_return fail("HTTP request failed: " + response.error());
    // An error or redirect answer holds no grid; reading it as "no rows" would export an empty
    // workbook and report success for a failed report.
    if (response->status < 200 || response->status > 299)
      co_return fail("HTTP request failed: HTTP status " + std::to_string(response->status));
    auto text = http::read_text(*response);
    if (!text) co_return fail("Read response failed: " + text.error());
    auto rows = parse_billing_rows(*text);
    if (rows.empty()) {
      emit_log(app, "Page " + page + ": no data rows, stopping");
      break;
    }
    if (previous_first && *previous_first == rows.front()) {
      emit_log(app, "No more new data, stopping");
      break;
    }
    previous_first = rows.front();
    const std::size_t count = rows.size();
    collected.insert(collected.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    emit_log(app, "Page " + page + ": " + std::to_string(count) + " rows (total: " + std::to_string(collected.size()) + ")");
    cut_at_limit = n == MAX_BILLING_PAGES;
  }

  // The rows read are exported all the same; the user learns that the report may be incomplete.
  if (cut_at_limit) {
    const std::string limit = std::to_string(MAX_BILLING_PAGES);
    emit_log(app, "Page limit reached (" + limit + " pages): the list may continue; run a narrower date range for the rest");
  }

  // An end that came while the last page was read leaves the output path as it was, too.
  if (ending.requested()) co_return fail(billing_ended(ending.reason()));
  auto written = write_xlsx(collected, config.outputPath);
  if (!written) co_return fail(written.error());
  emit_log(app, "Exported " + std::to_string(collected.size()) + " rows to " + config.outputPath);
  co_return collected.size();
}

namespace {

// Signs in, opens the billing page with the contract and reads the session cookie.
Task<Result<std::string>> signed_in_session_cookie(devtools::Page page, AppHandlePtr app, const BillingConfig& config,
                                                   const PortalSettings& portal) {
  auto signed_in = co_await login(page, app, config.username, config.password, portal);
  if (!signed_in) co_return fail(signed_in.error());
  auto opened = co_await open_billing_page(page, app, config.contractValue, portal);
  if (!opened) co_return fail(opened.error());
  auto cookies = co_await page.get_cookies();
  if (!cookies) co_return fail("Get cookies failed: " + cookies.error());
  auto value = session_cookie_value(*cookies);
  if (!value) co_return fail("ASP.NET_SessionId cookie not found");
  co_return *value;
}

// The browser part of the job; the browser is closed and dropped before this returns, whatever
// the outcome.
Task<Result<std::string>> billing_session_cookie(AppHandlePtr app, const BillingConfig& config,
                                                 const PortalSettings& portal) {
  auto launched = co_await launch_browser(config.headless);
  if (!launched) co_return fail(launched.error());
  auto cookie = co_await signed_in_session_cookie(launched->page, app, config, portal);
  (void)co_await launched->browser.close();
  {
    BrowserSession ended = std::move(*launched);  // dropping the handles ends Chrome
  }
  co_return cookie;
}

}  // namespace

Task<Result<std::uint64_t>> run_billing_job(AppHandlePtr app, BillingConfig config, StopFlag stop,
                                            PortalSettings portal) {
  auto session_id = co_await billing_session_cookie(app, config, portal);
  if (!session_id) co_return fail(session_id.error());
  co_return co_await run_billing_pages(*app, config, stop, portal, *session_id);
}

}  // namespace morvane
