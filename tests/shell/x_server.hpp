#pragma once
// What a test asks of an X server directly: what its screen shows, and keys for typing. Kept
// apart from the tests: Xlib's macros clash with them.
#include <optional>
#include <string>
#include <vector>

namespace morvane::testing {

// The colour shown at (x, y) of the X window `window` on `display`, written as CSS computes
// colours ("rgb(12, 34, 56)"); nothing when the display or the window cannot be read.
std::optional<std::string> shown_colour(const std::string& display, unsigned long window, int x, int y);

// Binds each keysym (by name, e.g. "Thai_kokai") that the keyboard map lacks to a keycode of its
// own: xdotool then presses that key, where it would otherwise bind a spare keycode for a moment
// and undo it, and a busy window could read the key after the undo, as no key at all.
bool bind_keysyms(const std::string& display, const std::vector<std::string>& names);

}  // namespace morvane::testing
