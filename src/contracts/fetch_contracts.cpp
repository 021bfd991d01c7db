#include "contracts/fetch_contracts.hpp"

#include "browser/chrome.hpp"
#include "browser/emit_log.hpp"
#include "browser/stop_flag.hpp"
#include "contracts/scrape.hpp"
#include "persistence/settings.hpp"

namespace morvane {

Task<Result<std::vector<ContractOption>>> fetch_contracts(AppHandlePtr app, AppState& state, std::string username,
                                                          std::string password, PortalSettings portal,
                                                          std::optional<CommandStart> start) {
  // Cleared only once no job of a gone page is still ending (they read the flag too), under the
  // roll's lock, and keeping a stop asked for since the command began.
  co_await clear_stop_flag(state, start.value_or(state.jobs.command_start()), *app);
  reset_stop_flag(state.stop_flag);
  emit_log(*app, "Fetching contracts...");

  auto launched = co_await launch_browser(true);
  if (!launched) co_return fail(launched.error());
  auto scraped = co_await scrape_contract_options(launched->page, app, std::move(username), std::move(password), portal);
  (void)co_await launched->browser.close();
  {
    BrowserSession ended = std::move(*launched);  // dropping the handles ends Chrome
  }
  if (!scraped) co_return fail(scraped.error());

  save_contracts_cache(*scraped);
  emit_log(*app, "Found " + std::to_string(scraped->size()) + " contracts");
  co_return std::move(*scraped);
}

}  // namespace morvane
