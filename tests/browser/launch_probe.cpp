// Launches a headless browser, prints "ready <pid> <profile folder>" and waits to be killed:
// the stand-in for an application that dies while its browser runs.
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "browser/chrome.hpp"
#include "core/runtime.hpp"

int main() {
  morvane::Runtime runtime(2);
  auto launch = []() -> morvane::Task<std::optional<morvane::Result<morvane::BrowserSession>>> {
    co_return co_await morvane::launch_browser(true);
  };
  auto session = std::move(*runtime.block_on(launch()));
  if (!session) {
    std::printf("failed %s\n", session.error().c_str());
    return 1;
  }
  std::printf("ready %d %s\n", static_cast<int>(session->browser.pid()), session->browser.user_data_dir().c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
