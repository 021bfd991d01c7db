#pragma once
// Shared helpers of the end-to-end tests: the portal fake's account, a private data folder, the
// Chrome processes this test process started, and reading back a billing workbook.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "workbook/xlsx_reader.hpp"

namespace morvane::testing {

// The account the fake signs in (its default scenario).
inline const std::string FAKE_USER = "staff01";
inline const std::string FAKE_PASSWORD = "pass'w\\ord ไทย";

// Points XDG_DATA_HOME at a fresh folder for one test and restores it afterwards.
class DataHome {
 public:
  DataHome() {
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }
  ~DataHome() {
    if (old_.empty()) {
      unsetenv("XDG_DATA_HOME");
    } else {
      setenv("XDG_DATA_HOME", old_.c_str(), 1);
    }
  }
  std::filesystem::path cache_file() const { return dir_.path() / "io.quenlow.morvane" / "contracts.json"; }

 private:
  TempDir dir_;
  std::string old_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Processes whose parent is this process and whose command line names Chrome.
inline std::vector<int> chrome_children() {
  std::vector<int> found;
  const int self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::string stat = read_file("/proc/" + std::string(entry->d_name) + "/stat");
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    if (parent != self || state == "Z") continue;
    std::string cmdline = read_file("/proc/" + std::string(entry->d_name) + "/cmdline");
    if (cmdline.find("chrom") != std::string::npos) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// The rows of the first sheet of a workbook as texts, row by row (empty cells as "").
inline std::vector<std::vector<std::string>> workbook_rows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  auto cells = xlsx::read_first_sheet_cells(path);
  if (!cells) return rows;
  for (const auto& cell : *cells) {
    if (rows.size() < cell.row) rows.resize(cell.row);
    auto& row = rows[cell.row - 1];
    if (row.size() < cell.column) row.resize(cell.column);
    row[cell.column - 1] = cell.text;
  }
  return rows;
}

}  // namespace morvane::testing
