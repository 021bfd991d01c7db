#include "browser/emit_log.hpp"

namespace morvane {

void emit_log(AppHandle& app, const std::string& line) {
  try {
    (void)app.emit(LOG_EVENT, nlohmann::json(line));
  } catch (...) {
    // A log line that cannot be delivered must never disturb the operation that sent it.
  }
}

}  // namespace morvane
