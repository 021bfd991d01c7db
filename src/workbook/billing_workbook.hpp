#pragma once
// The billing workbook: one sheet "Billing", a row of nine Thai headers, then one row of nine
// text cells per billing line.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace morvane {

// One billing line, in the order of BILLING_HEADERS.
using BillingRow = std::array<std::string, 9>;

inline constexpr std::array<std::string_view, 9> BILLING_HEADERS = {
    "เลขเรื่องเซอร์เวย์",  // survey number
    "เลขที่รับแจ้ง",       // notification number
    "เลขเคลม",           // claim number
    "เลขกรมธรรม์",        // policy number
    "ทะเบียนรถ",          // vehicle registration
    "วันเกิดเหตุ",          // incident date
    "ราคารวมก่อนภาษี",    // total before tax
    "ภาษี",              // tax
    "รวม",               // total
};

// Writes the workbook to `path`. Every cell is a text cell holding exactly the text given. The
// file is written next to the target under a temporary name and renamed over it, so an existing
// file is replaced whole and a failed save leaves it as it was. The path must be absent or a
// regular file; a symbolic link to a regular file has that file replaced and stays a link. An
// empty path, a path holding a NUL, a folder, a pipe, a device, a link to nothing or a link loop
// fails at the save step and nothing at the path changes. Errors: "Failed to set sheet name: ",
// "Failed to write header: ", "Failed to write cell: " or "Failed to save Excel: ", followed by
// the cause.
Result<void> write_xlsx(const std::string& path, std::span<const std::string_view> headers,
                        std::span<const BillingRow> rows);

// The same with BILLING_HEADERS.
Result<void> write_xlsx(std::span<const BillingRow> rows, const std::string& path);

}  // namespace morvane
