#include "browser/chrome.hpp"

#include <cstdlib>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace morvane {

std::vector<std::string> chrome_switches(bool headless) {
  std::vector<std::string> switches(CHROME_SWITCHES.begin(), CHROME_SWITCHES.end());
  if (headless) switches.emplace_back(HEADLESS_SWITCH);
  return switches;
}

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

Result<devtools::BrowserConfig> browser_config_for(bool headless, const std::string& executable) {
  auto builder = devtools::BrowserConfig::builder();
  builder.chrome_executable(executable).args(chrome_switches(headless));
  if (headless)
    builder.headless_mode();
  else
    builder.with_head();
  return builder.build();
}

Task<void> drain_handler_task(devtools::Handler handler) {
  while (auto item = co_await handler.next()) {
    (void)item;  // results and errors alike are dropped
  }
}

Task<Result<BrowserSession>> launch_browser_with(Result<devtools::BrowserConfig> config) {
  if (!config) co_return fail("Browser config error: " + config.error());
  auto launched = co_await devtools::Browser::launch(std::move(*config));
  if (!launched) co_return fail("Failed to launch browser: " + launched.error());
  auto browser = std::move(launched->first);
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor, drain_handler_task(std::move(launched->second)),
                        boost::asio::detached);
  auto page = co_await browser.new_page("about:blank");
  if (!page) co_return fail("Failed to create page: " + page.error());  // dropping `browser` ends Chrome
  nlohmann::json script = {{"source", WINDOW_OPEN_INTERCEPT}};
  auto injected = co_await page->send("Page.addScriptToEvaluateOnNewDocument", std::move(script));
  if (!injected) co_return fail("Failed to inject window.open intercept: " + injected.error());
  co_return BrowserSession{std::move(browser), std::move(*page)};
}

Task<Result<BrowserSession>> launch_browser(bool headless) {
  co_return co_await launch_browser_with(browser_config_for(headless, find_chrome_path()));
}

}  // namespace morvane
