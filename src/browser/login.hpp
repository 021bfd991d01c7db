#pragma once
// Signing into the portal in the page of a fresh browser session, and accepting every page
// dialog for the rest of that session.
#include <string>

#include "browser/devtools/page.hpp"
#include "browser/portal_settings.hpp"
#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace morvane {

// Full login: leaves the page on the portal's main page (the one with "#imbBilling").
// Sends "Logging in..." and "Logged in"; never a line about a failure.
Task<Result<void>> login(devtools::Page page, AppHandlePtr app, std::string username, std::string password,
                         const PortalSettings& portal);

// The short login of the contract fetch: the same steps up to leaving the login page, then
// "Logged in".
Task<Result<void>> login_and_wait_redirect(devtools::Page page, AppHandlePtr app, std::string username,
                                           std::string password, const PortalSettings& portal);

// Subscribes to the page's dialogs and starts accept_dialogs_task; the task is not kept.
Task<Result<void>> auto_accept_dialogs(devtools::Page page);

// Accepts each dialog (no prompt text) until the subscription ends; outcomes are ignored.
Task<void> accept_dialogs_task(devtools::Page page, devtools::EventSubscription dialogs);

}  // namespace morvane
