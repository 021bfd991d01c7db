#pragma once
// The survey-number entry points with the reader's limits made explicit, so that tests can
// show a refusal at the cap without building gigabyte packages.
#include "workbook/survey_numbers.hpp"
#include "workbook/zip_package.hpp"

namespace morvane::workbook_detail {

Result<std::vector<std::string>> read_survey_numbers(const std::string& path, const xlsx::Limits& limits);
Result<std::size_t> validate_excel_file(const std::string& path, const xlsx::Limits& limits);

}  // namespace morvane::workbook_detail
