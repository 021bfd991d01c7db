#pragma once
// Finding and launching Chrome, and the one browser session every portal operation works in.
#include <array>
#include <string>

#include "browser/chrome_path.hpp"
#include "browser/devtools/browser.hpp"
#include "browser/devtools/page.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace morvane {

inline constexpr std::array<const char*, 8> CHROME_SWITCHES = {
    "--disable-popup-blocking",
    "--block-new-web-contents",
    "--disable-password-manager",
    "--enable-automation",
    "--deny-permission-prompts",
    "--noerrdialogs",
    "--disable-client-side-phishing-detection",
    "--disable-features=PasswordLeakDetection,InProductHelp",
};

inline constexpr const char* HEADLESS_SWITCH = "--headless=new";

// Installed on every document of the page: records window.open targets instead of opening them.
inline constexpr const char* WINDOW_OPEN_INTERCEPT =
    "\n"
    "            window.__openedUrls = [];\n"
    "            window.open = function(url) {\n"
    "                if (url) window.__openedUrls.push(url);\n"
    "                return null;\n"
    "            };\n"
    "        ";

struct BrowserSession {
  devtools::Browser browser;  // owns Chrome and the connection; dropping it ends Chrome
  devtools::Page page;        // the one tab
};

// The program's switches for one launch: the eight, then the headless switch if asked.
std::vector<std::string> chrome_switches(bool headless);


// Finds and starts Chrome, opens one page at about:blank with the window.open intercept.
// On failure no Chrome process is left.
Task<Result<BrowserSession>> launch_browser(bool headless);
// The same with the client's settings at hand (time-outs, executable); `config_for` gives the
// configuration launch_browser itself would use.
Result<devtools::BrowserConfig> browser_config_for(bool headless, const std::string& executable);
Task<Result<BrowserSession>> launch_browser_with(Result<devtools::BrowserConfig> config);

// Drives the connection until it closes, discarding every item.
Task<void> drain_handler_task(devtools::Handler handler);

}  // namespace morvane
