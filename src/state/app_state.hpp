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

// What the roll knew when a command began: how many stops the user had asked for by then, and
// how many pages had gone (their web process died) by then.
struct CommandStart {
  std::uint64_t stops = 0;
  std::uint64_t pages_gone = 0;
};

// The jobs in progress, the contract fetch among them. A page that is gone (its web process died)
// ends the jobs it started, as the application's end would; until they have ended, no command
// clears the shared flag, which they read too. A command belongs to the page that sent it: when
// that page goes too while the command waits, the command ends with it instead of starting its job
// later beside what the next page starts. A stop the user asks for after a command began still
// stands when that command clears the flag, however long it waited. Every change of the flag made
// here happens under the roll's lock, so an end for a gone page, a stop and a command's clearing
// never interleave.
class JobRoll {
 public:
  // What a command that asks to begin is told.
  enum class Admission {
    begun,      // the flag is cleared (a stop asked for since the command began stays) and it runs
    wait,       // jobs of a gone page are still ending: ask again later
    page_gone,  // the page that sent the command is gone: it ends without running
  };

  CommandStart command_start() {
    std::lock_guard guard(lock_);
    return CommandStart{stops_, pages_gone_};
  }

  // The stop button: sets `flag` for every running job and counts the request.
  void request_stop(std::atomic<bool>& flag) {
    std::lock_guard guard(lock_);
    ++stops_;
    flag.store(true);
  }

  // Clears `flag` for a command begun at `start` and counts it as running, with the signal that
  // ends it, unless jobs of a gone page are still ending or the command's own page is gone; the
  // flag is then left as it is. end() must follow a begun one.
  Admission try_begin(std::atomic<bool>& flag, CommandStart start, const std::shared_ptr<EndSignal>& ending) {
    std::lock_guard guard(lock_);
    if (pages_gone_ != start.pages_gone) return Admission::page_gone;
    if (draining_) return Admission::wait;
    flag.store(stops_ != start.stops);
    running_.push_back(ending);
    return Admission::begun;
  }

  void end(const std::shared_ptr<EndSignal>& ending) {
    std::lock_guard guard(lock_);
    std::erase(running_, ending);
    if (running_.empty()) draining_ = false;
  }

  // The page that started the running jobs is gone: ends each with PAGE_GONE (its DevTools calls
  // and transfers end at once; a billing export is not written), then sets `flag` so that their
  // waits end too, and holds every later clearing back until they have all ended. A command of that
  // page still waiting to begin ends too. True when there was a job to end.
  bool end_all(std::atomic<bool>& flag) {
    std::lock_guard guard(lock_);
    ++pages_gone_;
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
  std::uint64_t pages_gone_ = 0;
  bool draining_ = false;  // the running jobs were ended for a gone page
};

struct AppState {
  StopFlag stop_flag = std::make_shared<std::atomic<bool>>(false);
  JobRoll jobs;
};

// Asks the roll to begin a command with `attempt` until it is told anything but to wait; the first
// time it has to wait, it says so in the log.
template <class Attempt>
Task<JobRoll::Admission> after_gone_page_jobs(AppHandle& app, Attempt attempt) {
  auto admission = attempt();
  if (admission != JobRoll::Admission::wait) co_return admission;
  (void)app.emit("log", WAITING_FOR_GONE_PAGE_JOBS);
  while ((admission = attempt()) == JobRoll::Admission::wait) co_await sleep_for(STOPPED_JOBS_POLL);
  co_return admission;
}

}  // namespace morvane
