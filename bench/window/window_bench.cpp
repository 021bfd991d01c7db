// Start to first paint and idle memory of the application window against a bare WebKitGTK window
// showing the same front-end. Run under scripts/with-test-env.sh:
//   build/bench/window/window_bench [runs]
// Each side first runs once uncounted (a cold start would fall on whichever side went first);
// then the two alternate, the one going first switching every run. Medians and spreads.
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

#include "common/figures.hpp"
#include "harness/child_process.hpp"

using namespace std::chrono;
using morvane::testing::ChildProcess;

namespace {

// Resident memory of `pid` and all its descendants, in KiB.
long tree_rss_kib(int pid) {
  // Grows the set from `pid` by rescanning /proc until a pass adds nobody. A grandchild listed
  // before its parent joined is therefore picked up on a later pass.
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
      // The command name in stat is in parentheses and may contain spaces or brackets. The fields
      // are therefore read after the last ')': first the state, then the parent pid.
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
    // VmRSS is read in kB from each member's status file; a process that is gone by then adds
    // nothing.
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) total += std::stol(line.substr(6));
  }
  return total;
}

struct Sample {
  double paint_ms;
  long rss_kib;
};

// Times from spawning the child to its first painted frame. The app waits for "loaded ", is told
// through its test hook to post after two animation frames, and the wait ends at "page ". The bare
// window prints "painted" itself. After 3 s idle the RSS of the whole process tree is taken.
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
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::string bin = MORVANE_BINARY_DIR_DEFAULT;
  // MORVANE_TEST_HOOKS=1 is passed to both sides, so each runs with the same environment.
  std::map<std::string, std::string> env{{"MORVANE_TEST_HOOKS", "1"}};
  auto app = [&] { return measure({bin + "/src/app/morvane-test-window"}, env, true); };
  auto bare = [&] { return measure({bin + "/bench/window/bare_window", MORVANE_UI_DIST}, env, false); };
  const std::string load_before = morvane::bench::load_average();
  std::vector<double> app_paint, bare_paint, app_rss, bare_rss;
  (void)app();  // warm-ups, not counted
  (void)bare();
  for (int i = 0; i < runs; ++i) {
    Sample a{}, b{};
    // Even runs start with the app and odd runs with the bare window; with 9 runs the app goes
    // first five times.
    if (i % 2 == 0) {
      a = app();
      b = bare();
    } else {
      b = bare();
      a = app();
    }
    std::printf("run %d (%s first): app %.0f ms %ld KiB | bare %.0f ms %ld KiB\n", i + 1, i % 2 == 0 ? "app" : "bare",
                a.paint_ms, a.rss_kib, b.paint_ms, b.rss_kib);
    app_paint.push_back(a.paint_ms);
    bare_paint.push_back(b.paint_ms);
    // Memory is stored as double so the same median and summary functions serve every series.
    app_rss.push_back(static_cast<double>(a.rss_kib));
    bare_rss.push_back(static_cast<double>(b.rss_kib));
  }
  using morvane::bench::median;
  using morvane::bench::summary;
  std::printf("load average before %s, after %s\n", load_before.c_str(), morvane::bench::load_average().c_str());
  std::printf("start to first paint, app  (ms)  %s\n", summary(app_paint).c_str());
  std::printf("start to first paint, bare (ms)  %s\n", summary(bare_paint).c_str());
  std::printf("idle memory, app  (KiB)  %s\n", summary(app_rss).c_str());
  std::printf("idle memory, bare (KiB)  %s\n", summary(bare_rss).c_str());
  // A ratio above 1 means the app took longer or used more memory than the bare window.
  std::printf("median start to first paint: app %.0f ms, bare %.0f ms (ratio %.2f)\n", median(app_paint),
              median(bare_paint), median(app_paint) / median(bare_paint));
  std::printf("median idle memory (process tree RSS): app %.0f KiB, bare %.0f KiB (ratio %.2f)\n", median(app_rss),
              median(bare_rss), median(app_rss) / median(bare_rss));
}
