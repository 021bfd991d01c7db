#include "platform/app_data_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <cstdlib>
#include <glib.h>
#endif

namespace morvane::platform {

#ifdef _WIN32

std::optional<std::filesystem::path> app_data_dir() {
  PWSTR folder = nullptr;
  HRESULT status = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  if (FAILED(status) || folder == nullptr) {
    CoTaskMemFree(folder);
    return std::nullopt;
  }
  std::filesystem::path base(folder);
  CoTaskMemFree(folder);
  if (base.empty()) return std::nullopt;
  return base / std::filesystem::path(std::u8string(APP_IDENTIFIER.begin(), APP_IDENTIFIER.end()));
}

#else

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  // A relative value is invalid for these variables and is ignored.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir() {
  // GLib reads the environment once and caches it; reading it here first keeps a changed
  // XDG_DATA_HOME or HOME (tests change them) effective.
  std::optional<std::filesystem::path> base = absolute_env("XDG_DATA_HOME");
  if (!base) {
    if (auto home = absolute_env("HOME")) base = *home / ".local" / "share";
  }
  if (!base) {
    const gchar* folder = g_get_user_data_dir();
    if (folder == nullptr || *folder == '\0') return std::nullopt;
    base = std::filesystem::path(folder);
  }
  return *base / std::string(APP_IDENTIFIER);
}

#endif

}  // namespace morvane::platform
