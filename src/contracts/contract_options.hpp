#pragma once
// The contract list read from the billing page's contract drop-down.
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "http/html.hpp"

namespace morvane {

inline constexpr const char* CONTRACT_OPTIONS_SELECTOR = "#ddContractName > option";

// One ContractOption per option element that yields one (contract_option_from_element), in
// element order; duplicates are kept.
std::vector<ContractOption> contract_options_from_html(const std::vector<html::Element>& options);

// Parses a whole billing page and reads the options that match "#ddContractName > option".
std::vector<ContractOption> contract_options_from_page(std::string_view page_text);

}  // namespace morvane
