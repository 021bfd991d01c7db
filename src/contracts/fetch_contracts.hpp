#pragma once
// The work of the "fetch_contracts" command: a headless Chrome, the contract-list scrape, the
// contract-list cache.
#include <optional>
#include <string>
#include <vector>

#include "browser/portal_settings.hpp"
#include "core/app_handle.hpp"
#include "core/records.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "state/app_state.hpp"

namespace morvane {

// Clears and publishes the stop flag, sends "Fetching contracts...", launches Chrome headless,
// runs the scrape, closes Chrome whatever the outcome, then on success writes the cache (an
// empty list too; a failed write is ignored), sends "Found N contracts" and answers the list.
// A failure answers the launch's or the scrape's error text unchanged. `start` is when the
// command began (now, when not given): a stop asked for since then is not cleared.
Task<Result<std::vector<ContractOption>>> fetch_contracts(AppHandlePtr app, AppState& state, std::string username,
                                                          std::string password, PortalSettings portal,
                                                          std::optional<CommandStart> start = std::nullopt);

}  // namespace morvane
