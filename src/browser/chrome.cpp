/*
 * Launches Chrome for the portal work: the program's switches and the headless choice make a
 * configuration, the process is started, a detached task keeps reading the connection's handler,
 * one tab is opened at about:blank, and page events are enabled while the window.open intercept is
 * registered for every new document. Any failure returns an error, and the handles dropped on that
 * path end Chrome.
 */
#include "browser/chrome.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

namespace morvane {

using namespace boost::asio::experimental::awaitable_operators;

// Example: headless true gives nine switches with "--headless=new" last; false gives the eight
// alone.
std::vector<std::string> chrome_switches(bool headless) {
  std::vector<std::string> switches(CHROME_SWITCHES.begin(), CHROME_SWITCHES.end());
  if (headless) switches.emplace_back(HEADLESS_SWITCH);
  return switches;
}

Result<devtools::BrowserConfig> browser_config_for(bool headless, const std::string& executable) {
  auto builder = devtools::BrowserConfig::builder();
  builder.chrome_executable(executable).args(chrome_switches(headless));
  // The builder's mode is set from the same flag as the switch.
  if (headless)
    builder.headless_mode();
  else
    builder.with_head();
  return builder.build();
}

// Ends when next() yields nothing.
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
  // Detached: nothing waits for the drainer to finish.
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor, drain_handler_task(std::move(launched->second)),
                        boost::asio::detached);
  auto page = co_await browser.attach_new_page("about:blank");
  if (!page) co_return fail("Failed to create page: " + page.error());  // dropping `browser` ends Chrome
  // The intercept does not wait for the page events to be on: the three commands go out together.
  nlohmann::json script = {{"source", WINDOW_OPEN_INTERCEPT}};
  // Both results are awaited together, then checked in order, the events first.
  auto [enabled, injected] =
      co_await (devtools::Browser::enable_page_events(*page) &&
                page->send("Page.addScriptToEvaluateOnNewDocument", std::move(script)));
  if (!enabled) co_return fail("Failed to create page: " + enabled.error());
  if (!injected) co_return fail("Failed to inject window.open intercept: " + injected.error());
  co_return BrowserSession{std::move(browser), std::move(*page)};
}

Task<Result<BrowserSession>> launch_browser(bool headless) {
  // The executable is searched again on every launch.
  co_return co_await launch_browser_with(browser_config_for(headless, find_chrome_path()));
}

}  // namespace morvane
