// Times validate_excel_file on generated input workbooks and, in the same run, openpyxl in
// read-only mode counting the same column. Each reader runs in a child process so that its
// peak memory is its own.
//
//   workbook_bench [rows ...]              default: 100000 1000000
//   workbook_bench --generate PATH ROWS    write one such workbook and stop
//   workbook_bench --validate PATH RUNS    time validate_excel_file alone
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "workbook/survey_numbers.hpp"

// The environment passed unchanged to every spawned child.
extern char** environ;

namespace {

// The number of timed runs per reader; each child reports only its best run.
constexpr int kRuns = 3;

// Opens the workbook read-only and finds the header column by exact match in the first row. It
// counts rows whose cell in that column is non-empty and keeps the best time over the runs. It
// prints the count, the best seconds and VmHWM in kB.
const char* kOpenpyxlScript = R"PY(
import sys, time
path, runs, header = sys.argv[1], int(sys.argv[2]), sys.argv[3]
import openpyxl
best = None
for _ in range(runs):
    t0 = time.perf_counter()
    wb = openpyxl.load_workbook(path, read_only=True)
    ws = wb.worksheets[0]
    rows = ws.iter_rows(values_only=True)
    head = next(rows)
    col = list(head).index(header)
    n = 0
    for r in rows:
        if col < len(r):
            v = r[col]
            if v is not None and str(v) != "":
                n += 1
    wb.close()
    t = time.perf_counter() - t0
    best = t if best is None else min(best, t)
hwm = 0
for line in open("/proc/self/status"):
    if line.startswith("VmHWM:"):
        hwm = int(line.split()[1])
print(n, best, hwm)
)PY";

// Writes a sheet with a header row and `rows` data rows. Each row holds its number, a survey id
// such as S67-0000042 for row 42, and one of four notes picked by r % 4. The empty note is not
// written, so rows 2, 6, 10 and so on have a blank note cell.
void generate(const std::string& path, long rows) {
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Surveys");
  worksheet_write_string(ws, 0, 0, "ลำดับ", nullptr);
  worksheet_write_string(ws, 0, 1, std::string(morvane::SURVEY_COLUMN_HEADER).c_str(), nullptr);
  worksheet_write_string(ws, 0, 2, "หมายเหตุ", nullptr);
  const char* notes[] = {"ตรวจแล้ว", "รอเอกสาร", "", "ส่งใหม่"};
  char survey[32];
  for (long r = 1; r <= rows; ++r) {
    worksheet_write_number(ws, static_cast<lxw_row_t>(r), 0, static_cast<double>(r), nullptr);
    std::snprintf(survey, sizeof survey, "S67-%07ld", r);
    worksheet_write_string(ws, static_cast<lxw_row_t>(r), 1, survey, nullptr);
    if (notes[r % 4][0] != '\0') worksheet_write_string(ws, static_cast<lxw_row_t>(r), 2, notes[r % 4], nullptr);
  }
  // A failed write ends the program with status 1, since neither reader can be timed without the
  // file.
  if (workbook_close(wb) != LXW_NO_ERROR) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    std::exit(1);
  }
}

struct ChildResult {
  std::string output;
  bool ok = false;
};

// Spawns argv[0] by path with the child's stdout on the pipe, reads until end of file, then waits
// for the child. ok is true only for a normal exit with status 0. A failed pipe or spawn returns
// an empty result that is not ok.
ChildResult run_child(const std::vector<std::string>& argv) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end before reading; otherwise read would never see end of file.
  close(pipefd[1]);
  ChildResult result;
  if (rc != 0) {
    close(pipefd[0]);
    return result;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<std::size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

// The peak resident size of this process since its exec, in KiB.
long peak_kib() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kib = 0;
  // Stops at the VmHWM line; if there is none the result stays 0.
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

// Decompressed size of the parts the reader loads (sheet and shared strings), in MiB.
double parts_mib(const std::string& path) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (za == nullptr) return 0;
  double total = 0;
  // A part that is absent adds nothing; each size is the uncompressed byte count divided by 2^20.
  for (const char* name : {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml"}) {
    zip_stat_t st;
    if (zip_stat(za, name, 0, &st) == 0) total += static_cast<double>(st.size) / (1 << 20);
  }
  zip_discard(za);
  return total;
}

// Child mode: validate the file a few times; print the count and the best time in seconds.
int validate_child(const std::string& path, int runs) {
  double best = 1e100;
  std::size_t count = 0;
  // The count comes from the last run and only the best time is kept. Any failed validation
  // returns 1 so the parent marks the row failed.
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = morvane::validate_excel_file(path);
    auto t1 = std::chrono::steady_clock::now();
    if (!r) {
      std::fprintf(stderr, "validate failed: %s\n", r.error().c_str());
      return 1;
    }
    count = *r;
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  // Uses the same three-field output as the Python script, so the parent parses both with one
  // format.
  std::printf("%zu %.6f %ld\n", count, best, peak_kib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A child mode is chosen only with exactly three arguments; any other arguments are taken as row
  // counts.
  if (argc == 4 && std::string(argv[1]) == "--validate") return validate_child(argv[2], std::atoi(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "--generate") {  // keep a workbook for profiling
    generate(argv[2], std::atol(argv[3]));
    return 0;
  }

  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {100000, 1000000};

  auto dir = std::filesystem::temp_directory_path() / ("morvane-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The running binary's own path, used to respawn itself in --validate mode so its peak memory is
  // measured in a fresh process.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  std::printf("%10s %9s %9s | %10s %9s | %10s %9s | %8s\n", "rows", "file MiB", "XML MiB", "morvane s",
              "peak MiB", "openpyxl s", "peak MiB", "speed-up");
  for (long rows : sizes) {
    const std::string path = (dir / ("surveys-" + std::to_string(rows) + ".xlsx")).string();
    generate(path, rows);
    double file_mib = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);

    auto ours = run_child({self, "--validate", path, std::to_string(kRuns)});
    // openpyxl gets a single run from a million rows up, and kRuns below that.
    auto theirs = run_child({"/usr/bin/python3", "-c", kOpenpyxlScript, path, std::to_string(rows >= 1000000 ? 1 : kRuns),
                             std::string(morvane::SURVEY_COLUMN_HEADER)});
    long our_count = 0, their_count = 0, our_kib = 0, their_kib = 0;
    double our_s = 0, their_s = 0;
    // A row is printed only when both children exited with 0 and each printed all three fields.
    bool parsed = ours.ok && std::sscanf(ours.output.c_str(), "%ld %lf %ld", &our_count, &our_s, &our_kib) == 3 &&
                  theirs.ok &&
                  std::sscanf(theirs.output.c_str(), "%ld %lf %ld", &their_count, &their_s, &their_kib) == 3;
    if (!parsed) {
      std::printf("%10ld  run failed (ours: %s, openpyxl: %s)%s\n", rows, ours.output.c_str(), theirs.output.c_str(),
                  theirs.ok ? "" : "  (is python3-openpyxl installed?)");
      continue;
    }
    // Speed-up is openpyxl's best time over ours; 12.0 s against 1.5 s prints 8.0x. Both counts
    // are expected to equal rows, since every data row has a survey id.
    std::printf("%10ld %9.1f %9.1f | %10.3f %9.1f | %10.3f %9.1f | %7.1fx%s\n", rows, file_mib, parts_mib(path),
                our_s, our_kib / 1024.0, their_s, their_kib / 1024.0, their_s / our_s,
                our_count == rows && their_count == rows ? "" : "  (counts differ!)");
    std::fflush(stdout);
    // Each workbook is deleted after its line, so only one is on disk at a time.
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
