#pragma once
// The application's managed state: the one stop flag that commands and jobs share.
#include <atomic>
#include <memory>

namespace morvane {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct AppState {
  StopFlag stop_flag = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace morvane
