// Time per handled survey entry beyond the fixed pauses (500 ms after opening the editor, 1000 ms
// after the save), for the upload and the removal page steps against the portal fake's grid on
// loopback, in headless Chromium. Optionally runs the same steps through Playwright
// (bench/grid_jobs/playwright_steps.mjs) in the same run for comparison.
//
//   grid_jobs_bench [entries] [--playwright]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "browser/chrome.hpp"
#include "browser/stop_flag.hpp"
#include "grid_jobs/grid_fixture.hpp"
#include "remover/remove_job.hpp"
#include "support/portal_fake.hpp"
#include "support/temp_dir.hpp"
#include "survey_grid/survey_grid.hpp"
#include "uploader/upload_job.hpp"

using namespace morvane;
using nlohmann::json;

namespace {

// The two fixed pauses each entry waits (500 ms after opening plus 1000 ms after the save),
// subtracted from the per-entry time in report.
constexpr double FIXED_PAUSES_MS = 1500.0;
const std::string GRID_PATH = "/BillingSurvey/frmSurveyGrid.aspx";

// Builds one grid page of `count` entries named B1000, B1001 and so on; count 3 gives B1000 to
// B1002. With images each entry is an object asking for two images, without them it is a bare
// survey string.
json entries(int count, bool with_images) {
  json page = json::array();
  for (int i = 0; i < count; ++i) {
    std::string survey = "B" + std::to_string(1000 + i);
    page.push_back(with_images ? json{{"survey", survey}, {"images", 2}} : json(survey));
  }
  return page;
}

// The survey names handed to the page steps, the same sequence that entries builds, so every
// listed name is on the grid.
std::vector<std::string> listed(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back("B" + std::to_string(1000 + i));
  return out;
}

// Worked example: 10 entries in 16000 ms print 1600.0 ms per entry and 100.0 ms beyond pauses.
void report(const char* what, double total_ms, int handled) {
  std::printf("%-28s entries %2d  total %8.1f ms  per entry %7.1f ms  beyond pauses %6.1f ms\n", what, handled,
              total_ms, total_ms / handled, total_ms / handled - FIXED_PAUSES_MS);
}

// Launches headless Chromium and returns the result behind a shared pointer, which main checks and
// then moves the session out of.
Task<std::shared_ptr<Result<BrowserSession>>> launch_headless() {
  co_return std::make_shared<Result<BrowserSession>>(co_await launch_browser(true));
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10;  // at most 10: a scan looks at 10 rows
  const bool playwright = argc > 2 && std::string(argv[2]) == "--playwright";
  testing::PortalFake fake(json{{"grid_save_alert", ""}});
  testing::TempDir dir;
  std::vector<std::string> images = {testing::write_image(dir / "one.jpg", 50000, 1),
                                     testing::write_image(dir / "two.jpg", 80000, 2)};
  reset_stop_flag(std::make_shared<std::atomic<bool>>(false));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  testing::TriggerApp app;
  // Timestamps of the entry lines: opening (" uploading..." / " found with images, removing...")
  // to " done (", and " done (" to the next opening, split the cost between editor and grid.
  std::vector<std::pair<std::chrono::steady_clock::time_point, bool>> marks;  // (when, is_done)
  std::mutex marks_lock;
  // Called with each line the jobs report. Only opening and done lines are recorded, under the
  // lock, since split reads and clears the same vector.
  app.on_line = [&](const std::string& line) {
    const bool done = line.find(" done (") != std::string::npos;
    const bool open = line.ends_with(" uploading...") || line.ends_with(" removing...");
    if (!done && !open) return;
    std::lock_guard guard(marks_lock);
    marks.emplace_back(std::chrono::steady_clock::now(), done);
  };
  // Pairs each mark with the one before it. An opening then a done is an editor step, and a done
  // then an opening is the grid return plus the next scan. The matching pause is subtracted before
  // averaging; marks at 0, 620 and 1700 ms with pauses 500 and 1000 give 120 ms editor and 80 ms
  // grid.
  auto split = [&](const char* what, double open_pause, double done_pause) {
    std::lock_guard guard(marks_lock);
    double editor = 0, grid = 0;
    int editors = 0, grids = 0;
    for (std::size_t i = 1; i < marks.size(); ++i) {
      const double ms = std::chrono::duration<double, std::milli>(marks[i].first - marks[i - 1].first).count();
      if (marks[i].second && !marks[i - 1].second) editor += ms - open_pause, ++editors;
      if (!marks[i].second && marks[i - 1].second) grid += ms - done_pause, ++grids;
    }
    std::printf("%-28s editor step %.1f ms beyond its pause, grid return + next scan %.1f ms beyond its pause\n",
                what, editors ? editor / editors : 0.0, grids ? grid / grids : 0.0);
    marks.clear();
  };

  Runtime runtime;
  auto launched = runtime.block_on(launch_headless());
  if (!*launched) {
    std::cerr << launched->error() << "\n";
    return 1;
  }
  BrowserSession session = std::move(**launched);

  // Two rounds run on the same browser, and the first is labelled warm-up. Each job first resets
  // the fake and reloads the grid page.
  for (int round = 0; round < 2; ++round) {
    fake.reset();
    fake.configure({{"grid_pages", {entries(count, false)}}});
    if (auto loaded = runtime.block_on(session.page.navigate(fake.origin() + GRID_PATH)); !loaded) {
      std::cerr << loaded.error() << "\n";
      return 1;
    }
    // The clock starts after the navigation, so only the page step's own work and pauses are
    // timed.
    const auto start = std::chrono::steady_clock::now();
    auto uploaded = runtime.block_on(
        upload_page(session.page, listed(count), images, "16/12/2569", "INV-1", app, stop));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!uploaded) {
      std::cerr << uploaded.error() << "\n";
      return 1;
    }
    // Per-entry figures divide by the number of results upload_page returned, not by the count
    // asked for.
    report(round == 0 ? "upload_page (warm-up)" : "upload_page", ms, static_cast<int>(uploaded->size()));
    split("  upload split", 500, 1000);

    fake.reset();
    // In the removal grid each entry has two images, so remove_page finds every listed entry to
    // remove.
    fake.configure({{"grid_pages", {entries(count, true)}}});
    if (auto loaded = runtime.block_on(session.page.navigate(fake.origin() + GRID_PATH)); !loaded) return 1;
    const auto start_remove = std::chrono::steady_clock::now();
    auto removed = runtime.block_on(remove_page(session.page, listed(count), app, stop));
    const double remove_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_remove).count();
    if (!removed) {
      std::cerr << removed.error() << "\n";
      return 1;
    }
    report(round == 0 ? "remove_page (warm-up)" : "remove_page", remove_ms, static_cast<int>(removed->size()));
    split("  remove split", 1500, 0);  // its " done (" line comes after the save and the grid wait
  }
  // One page-script round trip, for scale: a scan costs about three of them per row it reads.
  {
    // Calls get_td_count on row 2 200 times and prints the mean; the results are discarded.
    const int rounds = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
      (void)runtime.block_on(survey_grid::get_td_count(session.page, survey_grid::row_selector(2)));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-28s %d round trips, %.2f ms each\n", "get_td_count", rounds, ms / rounds);
  }
  (void)runtime.block_on(session.browser.close());

  // The browser is already closed by this point. The Playwright steps run through the shell with
  // the origin, the count and both image paths quoted. Stdout is flushed first so our lines print
  // before the child's, and any nonzero status becomes 1.
  if (playwright) {
    fake.reset();
    const std::string command = "node '" + testing::PortalFake::source_dir() + "/bench/grid_jobs/playwright_steps.mjs' '" +
                                fake.origin() + "' " + std::to_string(count) + " '" + images[0] + "' '" + images[1] + "'";
    std::fflush(stdout);
    return std::system(command.c_str()) == 0 ? 0 : 1;
  }
  return 0;
}
