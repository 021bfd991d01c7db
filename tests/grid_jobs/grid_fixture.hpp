#pragma once
// Shared pieces of the survey-grid tests: input workbooks, image files, an application handle
// that can act on a log line, and a look at the Chrome processes this test started.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <xlsxwriter.h>

#include "core/app_handle.hpp"

namespace morvane::testing {

// A workbook whose first sheet has the survey column header and `numbers` below it.
inline void write_survey_workbook(const std::filesystem::path& path, const std::vector<std::string>& numbers) {
  lxw_workbook* workbook = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
  worksheet_write_string(sheet, 0, 0, "ลำดับ", nullptr);
  worksheet_write_string(sheet, 0, 1, "เลขเรื่องเซอร์เวย์", nullptr);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    worksheet_write_number(sheet, static_cast<lxw_row_t>(i + 1), 0, static_cast<double>(i + 1), nullptr);
    worksheet_write_string(sheet, static_cast<lxw_row_t>(i + 1), 1, numbers[i].c_str(), nullptr);
  }
  workbook_close(workbook);
}

// A file of `size` bytes whose content depends on `seed`.
inline std::string write_image(const std::filesystem::path& path, std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 16);
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

inline std::string sha256_of(const std::string& path) {
  std::string command = "sha256sum '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  char buffer[128] = {};
  std::string out = fgets(buffer, sizeof buffer, pipe) ? buffer : "";
  pclose(pipe);
  return out.substr(0, out.find(' '));
}

// Records "log" lines and runs `on_line` on each, on the sender's thread, before the send returns.
class TriggerApp final : public AppHandle {
 public:
  std::function<void(const std::string&)> on_line;

  bool emit(std::string_view event, const nlohmann::json& payload) override {
    if (event != "log" || !payload.is_string()) return true;
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard guard(lock_);
      lines_.push_back(payload.get<std::string>());
      hook = on_line;
    }
    if (hook) hook(payload.get<std::string>());
    return true;
  }
  std::vector<std::string> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

// Live (not zombie) child processes of this test whose name mentions chrom(e|ium).
inline int live_chrome_children() {
  int count = 0;
  const pid_t self = getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (ppid == self && state != 'Z' && comm.find("chrom") != std::string::npos) ++count;
  }
  return count;
}

}  // namespace morvane::testing
