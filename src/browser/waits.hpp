#pragma once
// The polling waits every portal step uses, and the rule for placing a text in a page script.
#include <cstdint>
#include <string>

#include "browser/devtools/page.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace morvane {

inline constexpr std::uint64_t POLL_INTERVAL_MS = 300;

// Makes `text` safe between single quotes in a page script: backslash, single quote, line feed
// and carriage return are escaped; everything else is copied.
std::string escape_js_single_quotes(const std::string& text);

// Polls until `selector` matches. Errors: "Stopped by user"; "Timeout waiting for element: " +
// the selector as given.
Task<Result<void>> wait_for_element(devtools::Page page, std::string selector, std::uint64_t timeout_ms);

// Polls window.location.href until it is neither `from_url`, empty nor "about:blank"; answers
// that address. Errors: "Stopped by user"; "Timeout waiting for navigation away from " + from_url.
Task<Result<std::string>> wait_for_navigation_away(devtools::Page page, std::string from_url, std::uint64_t timeout_ms);

}  // namespace morvane
