#pragma once
// The work of the "fetch_contracts" command: a headless Chrome, the contract-list scrape, the
// contract-list cache.
#include <string>
#include <vector>

#include "browser/portal_settings.hpp"
#include "core/app_handle.hpp"
#include "core/records.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace morvane {

// Runs once its command has cleared and published the stop flag, as a job does. Sends "Fetching
// contracts...", launches Chrome headless, runs the scrape, closes Chrome whatever the outcome,
// then on success writes the cache (an empty list too; a failed write is ignored), sends "Found N
// contracts" and answers the list. A failure answers the launch's or the scrape's error text
// unchanged. Work that was ended meanwhile (its page gone, the application closing) writes no
// cache and answers the reason of its end.
Task<Result<std::vector<ContractOption>>> fetch_contracts(AppHandlePtr app, std::string username,
                                                          std::string password, PortalSettings portal);

}  // namespace morvane
