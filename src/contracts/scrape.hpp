#pragma once
// The contract-list scrape: a short login in the browser, then two requests of the program's
// own with the browser's session cookie (the bypass page, then the billing page it names), and
// the options of the billing page's contract drop-down.
#include <string>
#include <vector>

#include "browser/devtools/page.hpp"
#include "browser/portal_settings.hpp"
#include "core/app_handle.hpp"
#include "core/records.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace morvane {

// "HTTP client error: " followed by the reason the client could not be made.
std::string http_client_error(const std::string& error);

// Sends "Logging in...", "Logged in" and, on success, "Found N contracts". Never closes the
// browser or the page; that is the caller's.
Task<Result<std::vector<ContractOption>>> scrape_contract_options(devtools::Page page, AppHandlePtr app,
                                                                  std::string username, std::string password,
                                                                  const PortalSettings& portal);

}  // namespace morvane
