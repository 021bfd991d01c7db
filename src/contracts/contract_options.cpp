/*
 * Reads the billing page's contract drop-down into ContractOptions, parsing the page and selecting
 * CONTRACT_OPTIONS_SELECTOR's option elements.
 */
#include "contracts/contract_options.hpp"

#include "persistence/contract_option.hpp"

namespace morvane {

std::vector<ContractOption> contract_options_from_html(const std::vector<html::Element>& options) {
  std::vector<ContractOption> out;
  out.reserve(options.size());
  for (const auto& element : options) {
    // contract_option_from_element judges each element's value attribute and text, and elements
    // that yield nothing are skipped.
    OptionElement parsed{element.attribute("value"), element.text()};
    if (auto option = contract_option_from_element(parsed)) out.push_back(std::move(*option));
  }
  return out;
}

std::vector<ContractOption> contract_options_from_page(std::string_view page_text) {
  auto document = html::Document::parse(page_text);
  return contract_options_from_html(document.select(CONTRACT_OPTIONS_SELECTOR));
}

}  // namespace morvane
