/*
 * An AppHandle that accepts every emit and keeps each event with its payload, along with the text
 * of log events, under one mutex. The accessors return copies, so a test can read them while other
 * threads still emit.
 */
#pragma once
// An application handle for tests: records every event it is asked to send.
#include <mutex>
#include <string>
#include <vector>

#include "core/app_handle.hpp"

namespace morvane::testing {

class RecordingApp final : public AppHandle {
 public:
  bool emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard guard(lock_);
    // Only a "log" event with a string payload adds a line; every event, that one included, is
    // kept in events_.
    if (event == "log" && payload.is_string()) lines_.push_back(payload.get<std::string>());
    events_.emplace_back(std::string(event), payload);
    return true;
  }
  std::vector<std::string> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  std::vector<std::pair<std::string, nlohmann::json>> events() const {
    std::lock_guard guard(lock_);
    return events_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace morvane::testing
