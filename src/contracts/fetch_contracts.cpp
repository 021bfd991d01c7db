#include "contracts/fetch_contracts.hpp"

#include "browser/chrome.hpp"
#include "browser/emit_log.hpp"
#include "contracts/scrape.hpp"
#include "core/end_scope.hpp"
#include "persistence/settings.hpp"

namespace morvane {

Task<Result<std::vector<ContractOption>>> fetch_contracts(AppHandlePtr app, std::string username,
                                                          std::string password, PortalSettings portal) {
  emit_log(*app, "Fetching contracts...");

  auto launched = co_await launch_browser(true);
  if (!launched) co_return fail(launched.error());
  auto scraped = co_await scrape_contract_options(launched->page, app, std::move(username), std::move(password), portal);
  (void)co_await launched->browser.close();
  {
    BrowserSession ended = std::move(*launched);  // dropping the handles ends Chrome
  }
  if (!scraped) co_return fail(scraped.error());

  // A list that arrives after the fetch was ended is nobody's: the cache keeps what the page that
  // replaced the gone one may have fetched since.
  const auto& ending = end_signal_of(co_await boost::asio::this_coro::executor);
  if (ending.requested()) co_return fail(ending.reason());
  save_contracts_cache(*scraped);
  emit_log(*app, "Found " + std::to_string(scraped->size()) + " contracts");
  co_return std::move(*scraped);
}

}  // namespace morvane
