// Where a launch spends its time, step by step, on our client alone (run by hand):
//   launch_steps [ITERATIONS]
// spawn to the first answer on the pipe (Browser::launch), the new page (Target.createTarget and
// the attach), the page events with the window.open intercept, and the graceful close after it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "browser/chrome.hpp"
#include "common/figures.hpp"

namespace {

using namespace morvane;
using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Steps {
  std::vector<double> first_answer, page, intercept, ready, close;
};

// Runs one launch and appends one figure to each series in `steps`, in order. A failed step
// returns its error before the later series get their figure.
Task<Result<void>> once(Steps& steps) {
  const auto start = Clock::now();
  auto launched = co_await devtools::Browser::launch(*browser_config_for(true, find_chrome_path()));
  if (!launched) co_return fail(launched.error());
  steps.first_answer.push_back(ms_since(start));
  auto browser = std::move(launched->first);
  // The second half of the launch result is handed to drain_handler_task on the same executor and
  // left detached, so this coroutine goes on to the page without awaiting it.
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor, drain_handler_task(std::move(launched->second)),
                        boost::asio::detached);
  auto at = Clock::now();
  auto page = co_await browser.attach_new_page("about:blank");
  if (!page) co_return fail(page.error());
  steps.page.push_back(ms_since(at));
  at = Clock::now();
  nlohmann::json script = {{"source", std::string(WINDOW_OPEN_INTERCEPT)}};
  // The page-event enable and the script injection are combined with the && operator, so both
  // requests are in flight at once. Each result is checked afterwards, the enable first.
  auto [enabled, injected] = co_await (devtools::Browser::enable_page_events(*page) &&
                                       page->send("Page.addScriptToEvaluateOnNewDocument", std::move(script)));
  if (!enabled) co_return fail(enabled.error());
  if (!injected) co_return fail(injected.error());
  steps.intercept.push_back(ms_since(at));
  // ready is measured from the spawn, so it covers the first answer, the page and the intercept
  // together. The close is timed apart and is not part of it.
  steps.ready.push_back(ms_since(start));
  at = Clock::now();
  (void)co_await browser.close();
  steps.close.push_back(ms_since(at));
  co_return Result<void>{};
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  Runtime runtime(4);
  Steps steps;
  const std::string load_before = bench::load_average();
  for (int i = 0; i < iterations; ++i) {
    // Each iteration launches and closes a browser of its own, one after another, and every
    // iteration appends to the same Steps.
    auto done = runtime.block_on([&]() -> Task<std::optional<Result<void>>> { co_return co_await once(steps); }());
    if (!*done) {
      std::fprintf(stderr, "launch failed: %s\n", done->error().c_str());
      return 1;
    }
  }
  std::printf("%d launches, load average before %s, after %s (times in ms)\n", iterations, load_before.c_str(),
              bench::load_average().c_str());
  // Each line gives the median, min and max of one series over all iterations.
  std::printf("spawn to first answer  %s\n", bench::summary(steps.first_answer).c_str());
  std::printf("new page attached      %s\n", bench::summary(steps.page).c_str());
  std::printf("events and intercept   %s\n", bench::summary(steps.intercept).c_str());
  std::printf("launch to ready page   %s\n", bench::summary(steps.ready).c_str());
  std::printf("graceful close         %s\n", bench::summary(steps.close).c_str());
  return 0;
}
