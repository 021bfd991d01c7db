/*
 * Drives the portal tab from its main page to the billing page by running short scripts in the
 * page and reading their JSON results. The billing button's click calls window.open, which the
 * launch-time intercept records in window.__openedUrls instead of opening, so the list is emptied
 * first and the chosen address is then loaded into the same tab. The contract is found as an
 * option position in the #ddContractName select, and the dropdown widget's list item at that
 * position is clicked. Each step's failure ends the call with its own error text.
 */
#include "browser/billing_page.hpp"

#include <cstdint>
#include <limits>

#include "browser/emit_log.hpp"
#include "browser/waits.hpp"

namespace morvane {

namespace {

constexpr const char* CLEAR_SCRIPT = "window.__openedUrls = []";
constexpr const char* BILLING_BUTTON_SCRIPT =
    "(() => { const btn = document.querySelector('#imbBilling'); if (btn) { btn.click(); return true; } return false; })()";
// Prefers the first recorded address containing "Billing" or "billing", else the last recorded
// one, else the empty string, which means no navigation.
constexpr const char* PICK_SCRIPT =
    "(() => {\n"
    "const urls = window.__openedUrls || [];\n"
    "const billing = urls.find(u => u.includes('Billing') || u.includes('billing'));\n"
    "return billing || urls[urls.length - 1] || '';\n"
    "})()";
constexpr const char* OPEN_DROPDOWN_SCRIPT =
    "(() => { const btn = document.querySelector('[data-id=\"ddContractName\"]'); if (btn) btn.click(); return !!btn; })()";

// Answers the 0-based index of the option whose value equals the contract exactly, or -1 when the
// select is missing or no option matches; the value sits in a single-quoted script literal, hence
// the escaping.
std::string option_search_script(const std::string& contract_value) {
  return "(() => {\n"
         "const sel = document.querySelector('#ddContractName');\n"
         "if (!sel) return -1;\n"
         "for (let i = 0; i < sel.options.length; i++) {\n"
         "if (sel.options[i].value === '" +
         escape_js_single_quotes(contract_value) +
         "') return i;\n"
         "}\n"
         "return -1;\n"
         "})()";
}

std::string item_click_script(const std::string& selector) {
  return "(() => {\n"
         "const item = document.querySelector('" +
         escape_js_single_quotes(selector) +
         "');\n"
         "if (item) { item.click(); return true; }\n"
         "return false;\n"
         "})()";
}

// A JSON number that is an integer within the signed 32-bit range, else -1.
std::int32_t as_option_index(const nlohmann::json& value) {
  // Example: 3 gives 3, and so does 3.0 through the float branch below; 2.5 and 3000000000 give
  // -1.
  if (value.is_number_integer()) {
    const auto wide = value.get<std::int64_t>();
    // An unsigned value above the signed 32-bit maximum is rejected before its signed reading is
    // used.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      return -1;
    if (wide >= std::numeric_limits<std::int32_t>::min() && wide <= std::numeric_limits<std::int32_t>::max())
      return static_cast<std::int32_t>(wide);
    return -1;
  }
  // A float counts only when it has no fraction, for example 7.0 gives 7.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (number == static_cast<double>(static_cast<std::int64_t>(number)) && number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max())
      return static_cast<std::int32_t>(number);
  }
  return -1;
}

}  // namespace

// nth-child counts from 1, so option 0 becomes li:nth-child(1); the index is widened before the +1
// so the largest int does not overflow.
std::string dropdown_item_selector(int option_index) {
  return "#form1 > table:nth-child(6) > tbody > tr:nth-child(2) > td:nth-child(2) > div > div > ul > li:nth-child(" +
         std::to_string(static_cast<std::int64_t>(option_index) + 1) + ") > a";
}

Task<Result<void>> open_billing_page(devtools::Page page, AppHandlePtr app, std::string contract_value,
                                     const PortalSettings& /*portal*/) {
  auto cleared = co_await page.evaluate(CLEAR_SCRIPT);
  if (!cleared) co_return fail("Clear openedUrls failed: " + cleared.error());
  auto pressed = co_await page.evaluate(BILLING_BUTTON_SCRIPT);
  if (!pressed) co_return fail("Click imbBilling failed: " + pressed.error());
  // The pause gives the click's handler time to record its window.open call before the list is
  // read.
  co_await sleep_for(std::chrono::milliseconds(500));

  auto picked = co_await page.evaluate(PICK_SCRIPT);
  if (!picked) co_return fail("Check openedUrls failed: " + picked.error());
  // Any result that is not a string is treated as no address.
  const std::string address = picked->is_string() ? picked->get<std::string>() : std::string();
  if (!address.empty()) {
    // Navigates by assigning location.href, the address escaped as a single-quoted literal.
    auto moved = co_await page.evaluate("window.location.href = '" + escape_js_single_quotes(address) + "'");
    if (!moved) co_return fail("Navigate to billing URL failed: " + moved.error());
  }

  // The select must exist on the new page before its options are searched.
  auto dropdown = co_await wait_for_element(page, "#ddContractName", 15000);
  if (!dropdown) co_return fail(dropdown.error());
  auto href = co_await page.evaluate("window.location.href");
  if (!href) co_return fail("Get URL failed: " + href.error());

  auto found = co_await page.evaluate(option_search_script(contract_value));
  if (!found) co_return fail("Find option index failed: " + found.error());
  const std::int32_t index = as_option_index(*found);
  // A missing select and an unmatched value both arrive here as -1.
  if (index == -1) co_return fail("Contract value '" + contract_value + "' not found in dropdown");

  // Only a failed evaluation stops here; a missing button shows in the wait for the list item that
  // follows.
  auto opened = co_await page.evaluate(OPEN_DROPDOWN_SCRIPT);
  if (!opened) co_return fail("Open dropdown failed: " + opened.error());
  const std::string item = dropdown_item_selector(index);
  auto listed = co_await wait_for_element(page, item, 5000);
  if (!listed) co_return fail(listed.error());
  auto chosen = co_await page.evaluate(item_click_script(item));
  if (!chosen) co_return fail("Click dropdown option failed: " + chosen.error());

  // The survey grid appearing is taken as the contract being chosen.
  auto grid = co_await wait_for_element(page, "#dgvServeyList", 10000);
  if (!grid) co_return fail(grid.error());
  emit_log(*app, "Navigated to billing");
  co_return Result<void>{};
}

}  // namespace morvane
