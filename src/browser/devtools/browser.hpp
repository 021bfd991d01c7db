#pragma once
// A Chrome process driven over --remote-debugging-pipe, and its launch configuration.
//
// The process runs in a process group of its own, which is killed when the Browser handle is
// dropped; it is also killed when the thread that launched it dies with the application
// (PR_SET_PDEATHSIG). Each launch has a folder of its own, "morvane-PID-XXXXXX" (0700) in the
// temporary folder, holding the profile and a lock file the run keeps locked while it lasts; it is
// removed when the handle drops, and by a later launch once the process PID is gone and the lock
// is free (remove_stale_scratch_dirs). Chrome's own temporary folder (its singleton socket, named
// by the brand: "org.chromium.Chromium.XXXXXX", "com.google.Chrome.XXXXXX") goes directly into the
// temporary folder, not into ours: the socket's path must fit in a socket address, and every byte
// of ours between would come out of the room the user's TMPDIR has. It is removed with the launch
// folder.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/devtools/connection.hpp"
#include "browser/devtools/page.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace morvane::devtools {

struct BrowserConfig {
  std::string executable;
  std::vector<std::string> args;  // the caller's switches, in order, after the client's own
  bool headless = true;
  // A cold start on a busy machine can take tens of seconds; a dead launch still ends here.
  std::chrono::milliseconds launch_timeout{60000};
  std::chrono::milliseconds request_timeout{30000};  // every command, and a navigation's load

  class Builder;
  static Builder builder();
  // The client's own switches (pipe transport, profile folder, quiet network), then `args`.
  std::vector<std::string> command_line(const std::string& user_data_dir) const;
};

class BrowserConfig::Builder {
 public:
  Builder& chrome_executable(std::string path) {
    config_.executable = std::move(path);
    return *this;
  }
  Builder& arg(std::string value) {
    config_.args.push_back(std::move(value));
    return *this;
  }
  Builder& args(const std::vector<std::string>& values) {
    config_.args.insert(config_.args.end(), values.begin(), values.end());
    return *this;
  }
  Builder& headless_mode() {
    config_.headless = true;
    return *this;
  }
  Builder& with_head() {
    config_.headless = false;
    return *this;
  }
  Builder& request_timeout(std::chrono::milliseconds value) {
    config_.request_timeout = value;
    return *this;
  }
  Builder& launch_timeout(std::chrono::milliseconds value) {
    config_.launch_timeout = value;
    return *this;
  }
  // Fails for an empty executable path, an empty switch or a NUL inside a text.
  Result<BrowserConfig> build() const;

 private:
  BrowserConfig config_;
};

// The connection's message stream: each `next` reads and dispatches one message. It ends
// (nullopt) when the connection closes. Nothing on the connection completes unless it is driven.
class Handler {
 public:
  explicit Handler(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  Task<std::optional<Result<void>>> next() { return connection_->read_one(); }

 private:
  std::shared_ptr<Connection> connection_;
};

// How long Browser.close may take, answer and exit together, before Chrome is killed.
inline constexpr std::chrono::milliseconds CLOSE_GRACE{2000};

// Removes the launch folders in `temp_root` whose process no longer runs (what a killed program
// left), each with the temporary folder its Chrome made there (only a folder of a known brand's
// name on which no browser still answers). Only real folders of this user whose lock no run holds
// (a process id may be another PID namespace's); links are neither followed nor removed. Errors
// are ignored. Every launch runs it.
void remove_stale_scratch_dirs(const std::filesystem::path& temp_root);

class Browser {
 public:
  // Starts Chrome and checks the connection answers. On failure no process and no folder is left.
  // TMPDIR is used as users set it: empty counts as unset, "." and ".." parts are resolved by
  // their text. A TMPDIR too long for Chrome's socket path fails before anything is made.
  static Task<Result<std::pair<Browser, Handler>>> launch(BrowserConfig config);

  Browser(Browser&&) noexcept;
  Browser& operator=(Browser&&) noexcept;
  ~Browser();

  // Target.createTarget, then a flattened session on it with page events enabled: the two
  // steps below in turn.
  Task<Result<Page>> new_page(std::string url);
  // Target.createTarget, then a flattened session on it; page events not enabled yet.
  Task<Result<Page>> attach_new_page(std::string url);
  // Page.enable and Page.setLifecycleEventsEnabled on the page, sent together. A caller with
  // more set-up for the page may send it beside these rather than after them.
  static Task<Result<void>> enable_page_events(Page page);
  // Browser.close, then up to CLOSE_GRACE in all for Chrome to exit on its own (removing its
  // own temporary files); one still running then is killed when the handle drops.
  Task<Result<void>> close();
  // Any command to the browser target.
  Task<Result<nlohmann::json>> send(std::string method, nlohmann::json params = nlohmann::json::object());

  pid_t pid() const;
  const std::filesystem::path& user_data_dir() const;  // inside the launch folder
  const std::filesystem::path& scratch_dir() const;    // the launch folder

 private:
  struct Process;
  Browser(std::unique_ptr<Process> process, std::shared_ptr<Connection> connection);

  std::unique_ptr<Process> process_;
  std::shared_ptr<Connection> connection_;
};

}  // namespace morvane::devtools
