#include "browser/stop_flag.hpp"

#include <mutex>
#include <system_error>
#include <utility>

namespace morvane {
namespace {

struct StopFlagSlot {
  std::mutex lock;
  StopFlag flag;
};

StopFlagSlot& STOP_FLAG() {
  static StopFlagSlot slot;
  return slot;
}

}  // namespace

bool is_stop_requested() {
  auto& slot = STOP_FLAG();
  try {
    std::lock_guard guard(slot.lock);
    return slot.flag && slot.flag->load();
  } catch (const std::system_error&) {
    return false;  // a lock that cannot be taken reads as "not stopped"
  }
}

void reset_stop_flag(StopFlag flag) {
  auto& slot = STOP_FLAG();
  StopFlag previous;
  {
    std::lock_guard guard(slot.lock);
    previous = std::exchange(slot.flag, std::move(flag));
  }
  // `previous` is released here, outside the lock.
}

}  // namespace morvane
