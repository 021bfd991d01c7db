#pragma once
// The application's managed state: the one stop flag that commands and jobs share, and the roll
// of the jobs that run on it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/app_handle.hpp"
#include "core/end_signal.hpp"
#include "core/runtime.hpp"

namespace morvane {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// How often a command held back by the jobs of a gone page looks whether they have ended.
inline constexpr std::chrono::milliseconds STOPPED_JOBS_POLL{50};

// Why the jobs of a page whose web process died are ended.
inline constexpr const char* PAGE_GONE = "the page that started the job is gone";

// The one line a command sends while it waits for the jobs of a gone page.
inline constexpr const char* WAITING_FOR_GONE_PAGE_JOBS = "Waiting for the previous page's job to end...";

// What the roll knew when a command began: how many stops the user had asked for by then.
struct CommandStart {
  std::uint64_t stops = 0;
};

// The jobs in progress. A page that is gone (its web process died) ends the jobs it started, as
// the application's end would; until they have ended, no command clears the shared flag, which
// they read too. A stop the user asks for after a command began still stands when that command
// clears the flag, however long it waited. Every change of the flag made here happens under the
// roll's lock, so an end for a gone page, a stop and a command's clearing never interleave.
class JobRoll {
 public:
  CommandStart command_start() {
    std::lock_guard guard(lock_);
    return CommandStart{stops_};
  }

  // The stop button: sets `flag` for every running job and counts the request.
  void request_stop(std::atomic<bool>& flag) {
    std::lock_guard guard(lock_);
    ++stops_;
    flag.store(true);
  }

  // Clears `flag` for a command begun at `start`, unless jobs of a gone page are still ending;
  // false then, and the flag is left as it is. A stop asked for since `start` is kept.
  bool try_clear(std::atomic<bool>& flag, CommandStart start) {
    std::lock_guard guard(lock_);
    if (draining_) return false;
    flag.store(stops_ != start.stops);
    return true;
  }

  // try_clear for a job, which is counted as running, with the signal that ends it, when it
  // succeeds; end() must follow.
  bool try_begin(std::atomic<bool>& flag, CommandStart start, const std::shared_ptr<EndSignal>& ending) {
    std::lock_guard guard(lock_);
    if (draining_) return false;
    flag.store(stops_ != start.stops);
    running_.push_back(ending);
    return true;
  }

  void end(const std::shared_ptr<EndSignal>& ending) {
    std::lock_guard guard(lock_);
    std::erase(running_, ending);
    if (running_.empty()) draining_ = false;
  }

  // The page that started the running jobs is gone: ends each with PAGE_GONE (its DevTools calls
  // and transfers end at once; a billing export is not written), then sets `flag` so that their
  // waits end too, and holds every later clearing back until they have all ended. True when there
  // was a job to end.
  bool end_all(std::atomic<bool>& flag) {
    std::lock_guard guard(lock_);
    if (running_.empty()) return false;
    draining_ = true;
    // Ended before the flag is set: a job that sees the flag has already seen its end.
    for (const auto& ending : running_) ending->request(PAGE_GONE);
    flag.store(true);
    return true;
  }

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<EndSignal>> running_;
  std::uint64_t stops_ = 0;
  bool draining_ = false;  // the running jobs were ended for a gone page
};

struct AppState {
  StopFlag stop_flag = std::make_shared<std::atomic<bool>>(false);
  JobRoll jobs;
};

// Retries `attempt` until it succeeds, which it does once no job of a gone page is still ending;
// the first time it has to wait, it says so in the log.
template <class Attempt>
Task<void> after_gone_page_jobs(AppHandle& app, Attempt attempt) {
  if (attempt()) co_return;
  (void)app.emit("log", WAITING_FOR_GONE_PAGE_JOBS);
  while (!attempt()) co_await sleep_for(STOPPED_JOBS_POLL);
}

// Clears the shared flag for a command begun at `start` and about to wait on it, once no job of a
// gone page is still ending; a stop asked for since `start` stays.
inline Task<void> clear_stop_flag(AppState& state, CommandStart start, AppHandle& app) {
  co_await after_gone_page_jobs(app, [&] { return state.jobs.try_clear(*state.stop_flag, start); });
}

}  // namespace morvane
