#pragma once
// Reading the first sheet of an .xlsx workbook: the package, the workbook's sheet list, the
// shared strings and the sheet's cells, each cell as the text a spreadsheet shows for its value.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/zip_package.hpp"

namespace morvane::xlsx {

// Which step of reading failed; callers turn it into their own wording.
enum class Failure {
  open,       // not a file that reads as an .xlsx package (or it expands beyond the limits)
  no_sheets,  // the workbook lists no sheet
  sheet,      // the first sheet (or the shared strings it uses) cannot be read
};

struct ReadError {
  Failure failure;
  std::string detail;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// One non-empty cell; row and column count from 1.
struct SheetCell {
  std::uint32_t row;
  std::uint32_t column;
  std::string text;
  bool operator==(const SheetCell&) const = default;
};

// Every non-empty cell of the first sheet in row, then column order.
ReadResult<std::vector<SheetCell>> read_first_sheet_cells(const std::string& path, const Limits& limits = {});

// The header row is the first row of the first sheet that holds a non-empty cell; the column is
// the leftmost of its cells whose text equals `header` byte for byte; the values are the
// non-empty texts of that column below, in row order.
struct ColumnScan {
  bool sheet_empty = false;    // no non-empty cell at all
  bool header_found = false;
  std::size_t count = 0;        // values found
  std::vector<std::string> values;  // filled only when asked for
};

ReadResult<ColumnScan> scan_column(const std::string& path, std::string_view header, bool keep_values,
                                   const Limits& limits = {});

// The text shown for a number: its shortest round-trip decimal, never in exponent form.
std::string format_number(double value);

}  // namespace morvane::xlsx
