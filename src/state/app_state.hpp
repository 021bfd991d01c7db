#pragma once
// The application's managed state: the one stop flag that commands and jobs share, and the roll
// of the jobs that run on it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>

#include "core/runtime.hpp"

namespace morvane {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// How often a command held back by stopped jobs of a gone page looks whether they have ended.
inline constexpr std::chrono::milliseconds STOPPED_JOBS_POLL{50};

// The jobs in progress. A page that is gone (its web process died) stops the jobs it started;
// until they have ended, no command may clear the shared flag, or it would revive them to run on
// unseen beside whatever the next page starts. Every change of the flag made here happens under
// the roll's lock, so a stop for a gone page and a command's clearing never interleave.
class JobRoll {
 public:
  // Clears `flag` for a command that is about to wait on it, unless stopped jobs are still
  // ending; false then, and the flag is left as it is.
  bool try_clear(std::atomic<bool>& flag) {
    std::lock_guard guard(lock_);
    if (draining_) return false;
    flag.store(false);
    return true;
  }

  // try_clear for a job, which is counted as running when it succeeds; end() must follow.
  bool try_begin(std::atomic<bool>& flag) {
    std::lock_guard guard(lock_);
    if (draining_) return false;
    flag.store(false);
    ++running_;
    return true;
  }

  void end() {
    std::lock_guard guard(lock_);
    if (running_ > 0 && --running_ == 0) draining_ = false;
  }

  // Sets `flag` as the stop command does when jobs are running, and holds every later clearing
  // back until they have all ended; true when there was a job to stop.
  bool stop_all(std::atomic<bool>& flag) {
    std::lock_guard guard(lock_);
    if (running_ == 0) return false;
    flag.store(true);
    draining_ = true;
    return true;
  }

 private:
  std::mutex lock_;
  std::size_t running_ = 0;
  bool draining_ = false;  // the running jobs were stopped for a gone page
};

struct AppState {
  StopFlag stop_flag = std::make_shared<std::atomic<bool>>(false);
  JobRoll jobs;
};

// Clears the shared flag for a command about to wait on it, once no job stopped for a gone page
// is still ending.
inline Task<void> clear_stop_flag(AppState& state) {
  while (!state.jobs.try_clear(*state.stop_flag)) co_await sleep_for(STOPPED_JOBS_POLL);
}

}  // namespace morvane
