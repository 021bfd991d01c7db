/*
 * Picks the Chrome executable. The Windows search takes its environment reader and existence test
 * as functions, so it runs on any build; on Windows they read the UTF-16 environment and file
 * system. Other builds try a fixed list of absolute paths. Both fall back to a bare program name.
 */
#include "browser/chrome_path.hpp"

#include <filesystem>

#ifdef _WIN32
#include "platform/utf16_windows.hpp"
#endif

namespace morvane {

std::string find_chrome_path_windows(const std::function<std::optional<std::string>(const std::string&)>& env,
                                     const std::function<bool(const std::string&)>& exists) {
  for (const char* variable : {"PROGRAMFILES", "PROGRAMFILES(X86)", "LOCALAPPDATA"}) {
    // An unset variable gives a path beginning "\Google\...", which is tested as it stands.
    const std::string candidate = env(variable).value_or("") + "\\Google\\Chrome\\Application\\chrome.exe";
    if (exists(candidate)) return candidate;
  }
  // A bare name, with no folder, when no candidate exists.
  return "chrome.exe";
}

#ifdef _WIN32
namespace {
// An unset variable, or one that does not convert to UTF-8, counts as unset.
std::optional<std::string> windows_environment_utf8(const std::string& name) {
  auto wide_name = platform::utf8_to_utf16(name);
  if (!wide_name) return std::nullopt;
  // _wgetenv answers null for an unset variable.
  const wchar_t* value = _wgetenv(wide_name->c_str());
  if (!value) return std::nullopt;
  return platform::utf16_to_utf8(value);
}
bool windows_path_exists(const std::string& path) {
  auto wide = platform::path_from_utf8(path);
  if (!wide) return false;
  std::error_code ec;
  // An error while checking counts as absent.
  return std::filesystem::exists(*wide, ec);  // file or folder alike
}
}  // namespace

std::string find_chrome_path() { return find_chrome_path_windows(windows_environment_utf8, windows_path_exists); }
#else
std::string find_chrome_path() {
  // Google Chrome where installed, else Debian's Chromium.
  for (const char* candidate : {"/usr/bin/google-chrome", "/usr/bin/google-chrome-stable", "/usr/bin/chromium",
                                "/usr/bin/chromium-browser"}) {
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) return candidate;
  }
  // A bare name, with no folder, when none of the four exists.
  return "chromium";
}
#endif

}  // namespace morvane
