#pragma once
// Survey numbers from the input workbook: the non-empty cells under the header
// "เลขเรื่องเซอร์เวย์" on the first row of the used range of the workbook's first sheet.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace morvane {

// The header of the survey column (18 characters, 54 bytes of UTF-8).
inline constexpr std::string_view SURVEY_COLUMN_HEADER = "เลขเรื่องเซอร์เวย์";

// The survey numbers in row order, untrimmed, repeats kept; possibly none. Errors are English.
Result<std::vector<std::string>> read_survey_numbers(const std::string& path);

// How many survey numbers the workbook holds (at least 1). Errors are Thai; a workbook without
// any survey number is an error.
Result<std::size_t> validate_excel_file(const std::string& path);

}  // namespace morvane
