/*
 * The resolver keeps its sink until the first answer, and each answer method swaps the sink out
 * for null before calling it. A second answer therefore does nothing, and answered() becomes true.
 * A move takes the sink with it. A resolver that still holds a sink when it is overwritten or
 * destroyed rejects its call.
 */
#include "commands/invocation.hpp"

#include <utility>

namespace morvane {

// Indent -1 gives the compact form, and the replace handler swaps invalid UTF-8 out instead of
// throwing.
std::string to_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Resolver::Resolver(std::string command, Sink sink) : command_(std::move(command)), sink_(std::move(sink)) {}

Resolver::Resolver(Resolver&& other) noexcept
    : command_(std::move(other.command_)), sink_(std::exchange(other.sink_, nullptr)) {}

Resolver& Resolver::operator=(Resolver&& other) noexcept {
  if (this != &other) {
    // The pending call being overwritten gets its rejection first, so its caller is not left
    // waiting.
    if (sink_) reject("Command " + command_ + " ended without an answer");
    command_ = std::move(other.command_);
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Resolver::~Resolver() {
  if (sink_) {
    // Anything the sink or the message throws is swallowed, since a destructor must not throw.
    try {
      reject("Command " + command_ + " ended without an answer");
    } catch (...) {
    }
  }
}

void Resolver::resolve_json(std::string json_text) {
  if (auto sink = std::exchange(sink_, nullptr)) sink(true, std::move(json_text));
}

void Resolver::resolve(const nlohmann::json& value) { resolve_json(to_json_text(value)); }

void Resolver::reject(const std::string& error) {
  if (auto sink = std::exchange(sink_, nullptr)) sink(false, to_json_text(nlohmann::json(error)));
}

}  // namespace morvane
