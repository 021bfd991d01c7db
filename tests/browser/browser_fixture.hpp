#pragma once
// Shared pieces of the browser tests: one runtime, launching a session, and the process table.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "browser/chrome.hpp"
#include "browser/stop_flag.hpp"
#include "core/runtime.hpp"

namespace morvane::testing {

inline Runtime& runtime() {
  static Runtime instance(4);
  return instance;
}

// Runs a coroutine to completion (also for values that have no default constructor).
template <class T>
T run(Task<T> task) {
  auto wrapped = [](Task<T> inner) -> Task<std::optional<T>> { co_return co_await std::move(inner); };
  return std::move(*runtime().block_on(wrapped(std::move(task))));
}

// Live (not zombie) processes that belong to a browser: in its process group, or started with
// its profile folder on the command line.
inline std::vector<pid_t> browser_processes(pid_t group, const std::string& profile) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    fields >> state >> ppid >> pgrp;
    if (state == 'Z' || state == 'X') continue;
    std::ifstream cmd_file(entry.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(cmd_file)), {});
    bool member = (group > 0 && pgrp == group) || (!profile.empty() && cmdline.find(profile) != std::string::npos);
    if (member) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// Waits up to `limit` for the browser's processes to be gone; true when none is left.
inline bool browser_gone(pid_t group, const std::string& profile, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (browser_processes(group, profile).empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

inline BrowserSession launch_headless() {
  auto session = run(launch_browser(true));
  if (!session) throw std::runtime_error("launch failed: " + session.error());
  return std::move(*session);
}

// Publishes a fresh stop flag for one test, as a job command does.
inline StopFlag fresh_stop_flag() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  reset_stop_flag(flag);
  return flag;
}

}  // namespace morvane::testing
