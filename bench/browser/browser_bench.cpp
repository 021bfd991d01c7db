// Launch-to-ready-page and one full login against the portal fake, our DevTools client side by
// side with Playwright driving the same Chromium. A program to run by hand, not a test:
//   browser_bench [ITERATIONS]
// The two sides alternate, one iteration each in turn (which goes first switches every time),
// after one discarded warm-up each, so a change in the machine's load falls on both alike.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "browser/chrome.hpp"
#include "browser/login.hpp"
#include "browser/stop_flag.hpp"
#include "common/figures.hpp"
#include "harness/child_process.hpp"
#include "support/portal_fake.hpp"
#include "support/recording_app.hpp"

namespace {

using namespace morvane;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  std::vector<double> launch, login;
};

struct Once {
  double launch = 0, login = 0;
};

Task<Result<Once>> ours(std::string origin, std::string user, std::string password) {
  Once once;
  auto start = Clock::now();
  auto session = co_await launch_browser(true);
  if (!session) co_return fail(session.error());
  once.launch = ms_since(start);
  auto app = std::make_shared<testing::RecordingApp>();
  PortalSettings portal{origin};
  start = Clock::now();
  auto signed_in = co_await login(session->page, app, user, password, portal);
  if (!signed_in) co_return fail(signed_in.error());
  once.login = ms_since(start);
  (void)co_await session->browser.close();
  co_return once;
}

// One Playwright iteration in the Node process that serves them.
Result<Once> theirs(testing::ChildProcess& node) {
  node.write_line("go");
  auto line = node.read_line(std::chrono::seconds(120));
  if (!line) return fail("Playwright gave no answer (run npm ci in bench/browser)");
  auto parsed = nlohmann::json::parse(*line, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("launch_ms")) return fail("Playwright: " + *line);
  return Once{parsed["launch_ms"].get<double>(), parsed["login_ms"].get<double>()};
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const std::string user = "staff01";
  const std::string password = "pass'w\\ord ไทย";
  // The first page's enter button appears at once, so the figures show the drivers' own cost.
  testing::PortalFake fake(nlohmann::json{{"username", user}, {"password", password}, {"enter_delay_ms", 0}});
  reset_stop_flag(std::make_shared<std::atomic<bool>>(false));
  Runtime runtime(4);
  const std::string script = testing::PortalFake::source_dir() + "/bench/browser/playwright_bench.mjs";
  testing::ChildProcess node({"/usr/bin/env", "node", script, fake.origin(), user, password, "serve", find_chrome_path()});

  auto run_ours = [&]() -> Result<Once> {
    auto once = runtime.block_on([&]() -> Task<std::optional<Result<Once>>> {
      co_return co_await ours(fake.origin(), user, password);
    }());
    return std::move(*once);
  };

  const std::string load_before = bench::load_average();
  Figures mine, other;
  for (int i = -1; i < iterations; ++i) {  // -1: the warm-up, not counted
    const bool ours_first = i % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      const bool is_ours = (side == 0) == ours_first;
      auto once = is_ours ? run_ours() : theirs(node);
      if (!once) {
        std::fprintf(stderr, "%s failed: %s\n", is_ours ? "our client" : "Playwright", once.error().c_str());
        return 1;
      }
      if (i < 0) continue;
      auto& figures = is_ours ? mine : other;
      figures.launch.push_back(once->launch);
      figures.login.push_back(once->login);
    }
  }

  std::printf("%d iterations after one warm-up each, alternating, headless %s, portal fake on %s (times in ms)\n",
              iterations, find_chrome_path().c_str(), fake.origin().c_str());
  std::printf("load average before %s, after %s\n", load_before.c_str(), bench::load_average().c_str());
  std::printf("launch to ready page  ours        %s\n", bench::summary(mine.launch).c_str());
  std::printf("launch to ready page  Playwright  %s\n", bench::summary(other.launch).c_str());
  std::printf("login                 ours        %s\n", bench::summary(mine.login).c_str());
  std::printf("login                 Playwright  %s\n", bench::summary(other.login).c_str());
  std::printf("median ratio (ours / Playwright): launch %.2f, login %.2f\n",
              bench::median(mine.launch) / bench::median(other.launch),
              bench::median(mine.login) / bench::median(other.login));
  return 0;
}
