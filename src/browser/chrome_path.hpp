#pragma once
// Where Chrome lives: pure search logic over the environment, apart from the launch, so that the
// Windows build carries it without the POSIX process code.
#include <functional>
#include <optional>
#include <string>

namespace morvane {

// The Windows search: PROGRAMFILES, PROGRAMFILES(X86), LOCALAPPDATA, each followed by
// "\Google\Chrome\Application\chrome.exe"; the first that exists, else "chrome.exe".
// `env` answers nullopt for a variable that is unset or not valid Unicode.
std::string find_chrome_path_windows(const std::function<std::optional<std::string>(const std::string&)>& env,
                                     const std::function<bool(const std::string&)>& exists);

// Where Chrome lives on this platform.
std::string find_chrome_path();

}  // namespace morvane
