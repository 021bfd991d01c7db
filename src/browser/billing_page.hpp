#pragma once
// From the portal's main page to the billing page with one contract chosen in its dropdown.
#include <string>

#include "browser/devtools/page.hpp"
#include "browser/portal_settings.hpp"
#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace morvane {

// "#form1 > table:nth-child(6) > ... > li:nth-child(N) > a" for the option at `option_index`
// (0-based): the dropdown widget's list item.
std::string dropdown_item_selector(int option_index);

// Clicks the main page's billing button, follows the address it opens, chooses
// `contract_value` through the dropdown widget and waits for the survey grid. Sends
// "Navigated to billing" on success. The billing page is reached from the main page, so
// `portal` is not consulted; it is taken like every portal step's.
Task<Result<void>> open_billing_page(devtools::Page page, AppHandlePtr app, std::string contract_value,
                                     const PortalSettings& portal);

}  // namespace morvane
