// Launch-to-ready-page and one full login against the portal fake, our DevTools client side by
// side with Playwright driving the same Chromium. A program to run by hand, not a test:
//   browser_bench [ITERATIONS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "browser/chrome.hpp"
#include "browser/login.hpp"
#include "browser/stop_flag.hpp"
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

std::string summary(std::vector<double> values) {
  if (values.empty()) return "n/a";
  std::sort(values.begin(), values.end());
  const double mean = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
  char text[128];
  std::snprintf(text, sizeof text, "median %7.1f  min %7.1f  mean %7.1f", values[values.size() / 2], values.front(), mean);
  return text;
}

Task<std::optional<std::string>> ours(Figures& figures, std::string origin, std::string user, std::string password) {
  auto start = Clock::now();
  auto session = co_await launch_browser(true);
  if (!session) co_return session.error();
  figures.launch.push_back(ms_since(start));
  auto app = std::make_shared<testing::RecordingApp>();
  PortalSettings portal{origin};
  start = Clock::now();
  auto signed_in = co_await login(session->page, app, user, password, portal);
  if (!signed_in) co_return signed_in.error();
  figures.login.push_back(ms_since(start));
  (void)co_await session->browser.close();
  co_return std::nullopt;
}

std::vector<double> numbers(const nlohmann::json& list) {
  std::vector<double> out;
  for (const auto& value : list) out.push_back(value.get<double>());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string user = "staff01";
  const std::string password = "pass'w\\ord ไทย";
  // The first page's enter button appears at once, so the figures show the drivers' own cost.
  testing::PortalFake fake(nlohmann::json{{"username", user}, {"password", password}, {"enter_delay_ms", 0}});
  reset_stop_flag(std::make_shared<std::atomic<bool>>(false));
  Runtime runtime(4);

  Figures mine;
  for (int i = 0; i < iterations; ++i) {
    auto error = runtime.block_on(ours(mine, fake.origin(), user, password));
    if (error) {
      std::fprintf(stderr, "our client failed: %s\n", error->c_str());
      return 1;
    }
  }

  const std::string dir = testing::PortalFake::source_dir() + "/bench/browser";
  const std::string command = "node '" + dir + "/playwright_bench.mjs' '" + fake.origin() + "' '" + user + "' " +
                              "'pass'\\''w\\ord ไทย' " + std::to_string(iterations) + " '" + find_chrome_path() + "'";
  Figures theirs;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = ::pclose(pipe);
    auto parsed = nlohmann::json::parse(output, nullptr, false);
    if (status == 0 && parsed.is_object()) {
      theirs.launch = numbers(parsed["launch_ms"]);
      theirs.login = numbers(parsed["login_ms"]);
    } else {
      std::fprintf(stderr, "Playwright run failed (run npm install in bench/browser): %s\n", output.c_str());
    }
  }

  std::printf("%d iterations, headless %s, portal fake on %s (times in ms)\n", iterations, find_chrome_path().c_str(),
              fake.origin().c_str());
  std::printf("launch to ready page  ours        %s\n", summary(mine.launch).c_str());
  std::printf("launch to ready page  Playwright  %s\n", summary(theirs.launch).c_str());
  std::printf("login                 ours        %s\n", summary(mine.login).c_str());
  std::printf("login                 Playwright  %s\n", summary(theirs.login).c_str());
  return 0;
}
