#include "browser/waits.hpp"

#include <chrono>

#include "browser/stop_flag.hpp"

namespace morvane {

namespace {
using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(std::uint64_t timeout_ms) {
  // A time-out beyond the clock's range waits as long as the clock can count.
  const auto now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (timeout_ms >= static_cast<std::uint64_t>(room.count())) return Clock::time_point::max();
  return now + std::chrono::milliseconds(timeout_ms);
}
// One poll's evaluation may not hold the wait much longer than a poll: a page stuck loading
// would otherwise hide a stop request until the client's command time-out.
constexpr std::chrono::milliseconds POLL_EVALUATION_LIMIT{2000};
}  // namespace

std::string escape_js_single_quotes(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\'': escaped += "\\'"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

Task<Result<void>> wait_for_element(devtools::Page page, std::string selector, std::uint64_t timeout_ms) {
  const std::string script = "!!document.querySelector('" + escape_js_single_quotes(selector) + "')";
  const auto deadline = deadline_after(timeout_ms);
  for (;;) {
    if (is_stop_requested()) co_return fail("Stopped by user");
    auto value = co_await page.evaluate(script, POLL_EVALUATION_LIMIT);
    // A failed or unusable evaluation is only "not yet", even when the browser is gone: the wait
    // then ends with its own time-out text, or with the stop once someone asks for it.
    if (value && value->is_boolean() && value->get<bool>()) co_return Result<void>{};
    if (Clock::now() >= deadline) co_return fail("Timeout waiting for element: " + selector);
    co_await sleep_for(std::chrono::milliseconds(POLL_INTERVAL_MS));
  }
}

Task<Result<std::string>> wait_for_navigation_away(devtools::Page page, std::string from_url, std::uint64_t timeout_ms) {
  const auto deadline = deadline_after(timeout_ms);
  for (;;) {
    if (is_stop_requested()) co_return fail("Stopped by user");
    auto value = co_await page.evaluate("window.location.href", POLL_EVALUATION_LIMIT);
    std::string address = value && value->is_string() ? value->get<std::string>() : std::string();
    if (address != from_url && !address.empty() && address != "about:blank") co_return address;
    if (Clock::now() >= deadline) co_return fail("Timeout waiting for navigation away from " + from_url);
    co_await sleep_for(std::chrono::milliseconds(POLL_INTERVAL_MS));
  }
}

}  // namespace morvane
