#pragma once
// What the backend needs of the desktop application while a command runs: sending an event
// to the front-end. The desktop shell, the test harness and the tests each provide one.
#include <memory>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

namespace morvane {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends `payload` as event `event` to every listener; false when the send failed.
  virtual bool emit(std::string_view event, const nlohmann::json& payload) = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace morvane
