#pragma once
// The per-user folder in which the application keeps its files.
#include <filesystem>
#include <optional>
#include <string_view>

namespace morvane::platform {

// The application identifier: it names the application-data folder and the credential service.
inline constexpr std::string_view APP_IDENTIFIER = "io.quenlow.morvane";

// The user's data folder joined with APP_IDENTIFIER (on Windows the roaming application-data
// known folder; elsewhere XDG_DATA_HOME, else ~/.local/share), or none when the user's folder
// cannot be determined. Neither creates nor checks anything. Reads the environment on every
// call, so a changed XDG_DATA_HOME takes effect at once.
std::optional<std::filesystem::path> app_data_dir();

}  // namespace morvane::platform
