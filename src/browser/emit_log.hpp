#pragma once
// Progress and error lines for the front-end, sent as the "log" event.
#include <string>

#include "core/app_handle.hpp"

namespace morvane {

inline constexpr const char* LOG_EVENT = "log";

// Sends `line` to every listener; a failed send is dropped without trace.
void emit_log(AppHandle& app, const std::string& line);

}  // namespace morvane
