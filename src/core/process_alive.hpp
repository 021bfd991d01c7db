#pragma once
// Process ids in file names: leftovers of a program that died are told from those of one that
// still runs by the id of the process that made them.
#include <cstdint>
#include <optional>
#include <string_view>

namespace morvane {

// This process's id.
std::int64_t current_process_id();

// Whether a process with this id exists (one of another user counts too). An id can be reused
// after its process ends, so a false "alive" is possible; a false "gone" is not.
bool process_alive(std::int64_t pid);

// A positive decimal process id written in full (no sign, no spaces), or none.
std::optional<std::int64_t> parse_process_id(std::string_view digits);

}  // namespace morvane
