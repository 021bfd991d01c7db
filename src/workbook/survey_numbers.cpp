/*
 * Turns one column scan of the first sheet into two public answers: the survey numbers themselves,
 * with English error texts, or only their count, with Thai ones. Both paths go through scan, which
 * turns a path holding a NUL, a read failure, a thrown exception, an empty sheet or a missing
 * header into an error in the chosen wording. The public functions pass default Limits; the
 * workbook_detail overloads take them from the caller.
 */
#include "workbook/survey_numbers.hpp"

#include <exception>
#include <new>

#include "workbook/survey_scan.hpp"
#include "workbook/xlsx_reader.hpp"

namespace morvane {
namespace {

// The message texts for one language. The open, sheet and no_column texts are prefixes that a
// cause may follow; the others stand alone.
struct Wording {
  std::string_view open, no_sheets, sheet, empty, no_column, no_numbers;
};

// The column message stays Thai here too. no_numbers is empty because read_survey_numbers never
// reports a workbook without numbers: an empty list is a valid answer.
constexpr Wording kEnglish{"Failed to open Excel: ", "No sheets in workbook", "Failed to read sheet: ",
                           "Empty sheet", "ไม่พบคอลัมน์ 'เลขเรื่องเซอร์เวย์'", ""};
constexpr Wording kThai{"ไม่สามารถเปิดไฟล์ Excel: ", "ไฟล์ Excel ไม่มีชีต", "ไม่สามารถอ่านชีต: ",
                        "ไฟล์ Excel ว่างเปล่า", "ไม่พบคอลัมน์ 'เลขเรื่องเซอร์เวย์'", "ไม่พบเลขสำรวจในไฟล์"};

// Maps the reader's failure kind to the wording. Only open and sheet failures carry a detail;
// no_sheets is shown alone.
std::string error_text(const xlsx::ReadError& e, const Wording& w) {
  switch (e.failure) {
    case xlsx::Failure::open:
      return std::string(w.open) + e.detail;
    case xlsx::Failure::no_sheets:
      return std::string(w.no_sheets);
    case xlsx::Failure::sheet:
      return std::string(w.sheet) + e.detail;
  }
  // A failure value outside the three cases falls back to the sheet wording instead of returning
  // nothing.
  return std::string(w.sheet) + e.detail;
}

// keep decides whether the cell texts are copied into values or only counted; the header checks
// are the same either way.
Result<xlsx::ColumnScan> scan(const std::string& path, bool keep, const Wording& w, const xlsx::Limits& limits) {
  // The file system would read the path only up to the NUL: another file than the one named.
  if (path.find('\0') != std::string::npos) return fail(std::string(w.open) + "the path holds a NUL character");
  // Declared before the try block so that the result outlives it.
  xlsx::ReadResult<xlsx::ColumnScan> s;
  try {
    s = xlsx::scan_column(path, SURVEY_COLUMN_HEADER, keep, limits);
  } catch (const std::bad_alloc&) {
    // The limits keep a workbook within what a desktop has; a machine short of it still gets
    // an answer instead of an abort.
    return fail(std::string(w.sheet) + "not enough memory");
  } catch (const std::exception& e) {
    return fail(std::string(w.sheet) + e.what());
  }
  if (!s) return fail(error_text(s.error(), w));
  // An empty sheet is reported before a missing header, since a sheet with no cells has no header
  // row either.
  if (s->sheet_empty) return fail(std::string(w.empty));
  if (!s->header_found) return fail(std::string(w.no_column));
  return std::move(*s);
}

}  // namespace

namespace workbook_detail {

Result<std::vector<std::string>> read_survey_numbers(const std::string& path, const xlsx::Limits& limits) {
  // keep is true: the caller wants the texts, not just the count.
  auto s = scan(path, true, kEnglish, limits);
  if (!s) return fail(s.error());
  return std::move(s->values);
}

Result<std::size_t> validate_excel_file(const std::string& path, const xlsx::Limits& limits) {
  // keep is false: only the count is needed, so no cell text is copied.
  auto s = scan(path, false, kThai, limits);
  if (!s) return fail(s.error());
  // Only this entry point treats a header with nothing under it as an error.
  if (s->count == 0) return fail(std::string(kThai.no_numbers));
  return s->count;
}

}  // namespace workbook_detail

Result<std::vector<std::string>> read_survey_numbers(const std::string& path) {
  return workbook_detail::read_survey_numbers(path, xlsx::Limits{});
}

Result<std::size_t> validate_excel_file(const std::string& path) {
  return workbook_detail::validate_excel_file(path, xlsx::Limits{});
}

}  // namespace morvane
