// Start to first paint and idle memory of the application window against a bare WebKitGTK window
// showing the same front-end. Run under scripts/with-test-env.sh:
//   build/bench/window/window_bench [runs]
#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/child_process.hpp"

using namespace std::chrono;
using morvane::testing::ChildProcess;

namespace {

// Resident memory of `pid` and all its descendants, in KiB.
long tree_rss_kib(int pid) {
  std::set<int> tree{pid};
  bool grew = true;
  while (grew) {
    grew = false;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
      int child = atoi(entry->d_name);
      if (child <= 0 || tree.count(child)) continue;
      std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state;
      int parent;
      rest >> state >> parent;
      if (tree.count(parent)) {
        tree.insert(child);
        grew = true;
      }
    }
    closedir(proc);
  }
  long total = 0;
  for (int member : tree) {
    std::ifstream status("/proc/" + std::to_string(member) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) total += std::stol(line.substr(6));
  }
  return total;
}

struct Sample {
  double paint_ms;
  long rss_kib;
};

Sample measure(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, bool app) {
  auto start = steady_clock::now();
  ChildProcess child(argv, env);
  if (app) {
    child.read_until("loaded ", seconds(60));
    child.write_line(
        "eval requestAnimationFrame(() => requestAnimationFrame(() => "
        "window.webkit.messageHandlers.morvaneTest.postMessage('painted')))");
    child.read_until("page ", seconds(60));
  } else {
    child.read_until("painted", seconds(60));
  }
  double paint = duration<double, std::milli>(steady_clock::now() - start).count();
  std::this_thread::sleep_for(seconds(3));  // idle
  long rss = 0;
  for (int i = 0; i < 1; ++i) rss = tree_rss_kib(child.pid());
  return {paint, rss};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  std::string bin = MORVANE_BINARY_DIR_DEFAULT;
  std::map<std::string, std::string> env{{"MORVANE_TEST_HOOKS", "1"}};
  double app_paint = 0, bare_paint = 0;
  long app_rss = 0, bare_rss = 0;
  for (int i = 0; i < runs; ++i) {
    auto a = measure({bin + "/src/app/morvane-test-window"}, env, true);
    auto b = measure({bin + "/bench/window/bare_window", MORVANE_UI_DIST}, env, false);
    std::printf("run %d: app %.0f ms %ld KiB | bare %.0f ms %ld KiB\n", i + 1, a.paint_ms, a.rss_kib, b.paint_ms,
                b.rss_kib);
    app_paint += a.paint_ms;
    bare_paint += b.paint_ms;
    app_rss += a.rss_kib;
    bare_rss += b.rss_kib;
  }
  std::printf("mean start to first paint: app %.0f ms, bare %.0f ms (ratio %.2f)\n", app_paint / runs,
              bare_paint / runs, app_paint / bare_paint);
  std::printf("mean idle memory (process tree RSS): app %ld KiB, bare %ld KiB (ratio %.2f)\n", app_rss / runs,
              bare_rss / runs, static_cast<double>(app_rss) / static_cast<double>(bare_rss));
}
