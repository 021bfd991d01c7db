#include "browser/chrome_path.hpp"

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

namespace morvane {

std::string find_chrome_path_windows(const std::function<std::optional<std::string>(const std::string&)>& env,
                                     const std::function<bool(const std::string&)>& exists) {
  for (const char* variable : {"PROGRAMFILES", "PROGRAMFILES(X86)", "LOCALAPPDATA"}) {
    const std::string candidate = env(variable).value_or("") + "\\Google\\Chrome\\Application\\chrome.exe";
    if (exists(candidate)) return candidate;
  }
  return "chrome.exe";
}

#ifdef _WIN32
namespace {
// An unset variable, or one that does not convert to UTF-8, counts as unset.
std::optional<std::string> windows_environment_utf8(const std::string& name) {
  std::wstring wide(name.begin(), name.end());
  const wchar_t* value = _wgetenv(wide.c_str());
  if (!value) return std::nullopt;
  int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value, -1, text.data(), size, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(size) - 1);
  return text;
}
bool windows_path_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::u8path(path), ec);  // file or folder alike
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
  return "chromium";
}
#endif

}  // namespace morvane
