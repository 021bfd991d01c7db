#pragma once
// "A value or an error text": every fallible operation of the backend answers one of these.
#include <expected>
#include <string>

namespace morvane {

template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace morvane
