#pragma once
// The process-wide slot through which a stop request reaches the page waits, which run deep
// inside portal steps and are not handed the application state.
#include "state/app_state.hpp"

namespace morvane {

// True only when a flag has been published and it is set.
bool is_stop_requested();

// Publishes `flag` in the slot, replacing (and releasing) the previous reference.
void reset_stop_flag(StopFlag flag);

}  // namespace morvane
