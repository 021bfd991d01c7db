#include "workbook/billing_workbook.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/replace_target.hpp"

namespace morvane {
namespace {

// Drops a workbook that is not to be saved, without writing anything.
struct WorkbookDiscard {
  void operator()(lxw_workbook* wb) const { lxw_workbook_free(wb); }
};

std::string writer_error(lxw_error e) { return lxw_strerror(e); }

// The mode a newly created file would get: read and write for all, less the process umask.
mode_t default_file_mode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) {
      try {
        return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
      } catch (...) {
        break;
      }
    }
  }
  return 0644;
}

// The file the workbook replaces (see replaceable_file), as a text.
Result<std::string> output_target(const std::string& path) {
  // An empty name would put the temporary file in the working folder before the rename fails.
  if (path.empty()) return fail("no path was given");
  auto target = replaceable_file(path);
  if (!target) return fail(target.error());
  return target->string();
}

// A fresh, empty file beside the target; its name, or the error.
Result<std::string> reserve_temp_file(const std::string& path) {
  std::filesystem::path target(path);
  std::filesystem::path dir = target.parent_path();
  std::string pattern = (dir.empty() ? std::filesystem::path(".") : dir).string() + "/." +
                        target.filename().string() + ".XXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail(std::strerror(errno));
  // Keep the mode of the file being replaced, else what a new file gets.
  struct stat st {};
  mode_t mode = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : default_file_mode();
  ::fchmod(fd, mode);
  ::close(fd);
  return pattern;
}

Result<void> sync_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(std::strerror(err));
  return {};
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Spreadsheet programs read "_xHHHH_" in a stored text as an escaped character, and the writer
// stores such a sequence as it is: its leading '_' is escaped itself so the text reads back as given.
const std::string& protect_escapes(const std::string& text, std::string& scratch) {
  if (text.find("_x") == std::string::npos) return text;
  scratch.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_' && i + 7 <= text.size() && text[i + 1] == 'x' && is_hex(text[i + 2]) && is_hex(text[i + 3]) &&
        is_hex(text[i + 4]) && is_hex(text[i + 5]) && text[i + 6] == '_') {
      scratch += "_x005F_";
    } else {
      scratch.push_back(text[i]);
    }
  }
  return scratch;
}

}  // namespace

Result<void> write_xlsx(const std::string& path, std::span<const std::string_view> headers,
                        std::span<const BillingRow> rows) {
  // The writer takes its file name up front but touches the file only when saving, so the
  // temporary file beside the target is reserved now and any failure to do so is reported at the
  // save step, after the cells were stored in memory. So is a target that may not be replaced.
  auto checked = output_target(path);
  const std::string target = checked ? *checked : path;
  auto temp = checked ? reserve_temp_file(target) : Result<std::string>(fail(checked.error()));
  struct TempGuard {
    std::string name;
    bool keep = false;
    ~TempGuard() {
      if (!keep && !name.empty()) ::unlink(name.c_str());
    }
  } guard{temp ? *temp : std::string()};

  lxw_workbook_options options{};
  options.constant_memory = LXW_FALSE;
  options.use_zip64 = LXW_FALSE;
  const std::string target_name = temp ? *temp : path;
  std::unique_ptr<lxw_workbook, WorkbookDiscard> wb(workbook_new_opt(target_name.c_str(), &options));
  if (!wb) return fail("Failed to set sheet name: the workbook could not be created");

  static constexpr const char* kSheetName = "Billing";
  lxw_error name_check = workbook_validate_sheet_name(wb.get(), kSheetName);
  if (name_check != LXW_NO_ERROR) return fail("Failed to set sheet name: " + writer_error(name_check));
  lxw_worksheet* sheet = workbook_add_worksheet(wb.get(), kSheetName);
  if (sheet == nullptr) return fail("Failed to set sheet name: the sheet could not be added");

  std::string text, scratch;
  for (std::size_t col = 0; col < headers.size(); ++col) {
    text.assign(headers[col]);
    const std::string& stored = protect_escapes(text, scratch);
    lxw_error e = worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(col), stored.c_str(), nullptr);
    if (e != LXW_NO_ERROR) return fail("Failed to write header: " + writer_error(e));
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r + 1 > LXW_ROW_MAX - 1) return fail("Failed to write cell: " + writer_error(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
    for (std::size_t col = 0; col < rows[r].size(); ++col) {
      const std::string& cell = rows[r][col];
      if (cell.find('\0') != std::string::npos)
        return fail("Failed to write cell: a text holds a NUL character");
      const std::string& stored = protect_escapes(cell, scratch);
      lxw_error e = worksheet_write_string(sheet, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(col),
                                           stored.c_str(), nullptr);
      if (e != LXW_NO_ERROR) return fail("Failed to write cell: " + writer_error(e));
    }
  }

  if (!temp) return fail("Failed to save Excel: " + temp.error());
  lxw_error saved = workbook_close(wb.release());
  if (saved != LXW_NO_ERROR) return fail("Failed to save Excel: " + writer_error(saved));
  if (auto synced = sync_file(*temp); !synced) return fail("Failed to save Excel: " + synced.error());
  // Whatever took the target's place while the workbook was being written is not replaced either.
  if (auto still = output_target(target); !still || *still != target) {
    return fail("Failed to save Excel: " + (still ? std::string("the path changed while saving") : still.error()));
  }
  if (::rename(temp->c_str(), target.c_str()) != 0) return fail("Failed to save Excel: " + std::string(std::strerror(errno)));
  guard.keep = true;
  return {};
}

Result<void> write_xlsx(std::span<const BillingRow> rows, const std::string& path) {
  return write_xlsx(path, BILLING_HEADERS, rows);
}

}  // namespace morvane
