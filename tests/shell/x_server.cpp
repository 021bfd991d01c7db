/*
 * Queries the X server directly for tests, opening a connection of its own on each call and
 * closing it through the unique_ptr deleter on every return. shown_colour maps a point of a window
 * to root coordinates, reads that one pixel of the screen and scales each colour channel to 0 to
 * 255 for an "rgb(r, g, b)" string. bind_keysyms finds keycodes that have no symbols at all and
 * gives one to each requested keysym the map does not already hold.
 */
#include "x_server.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <memory>
#include <set>

namespace morvane::testing {
namespace {

struct CloseDisplay {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct DestroyImage {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// The 8-bit value of one channel of a true-colour pixel.
unsigned channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  // Shifts the channel's bits down to zero and divides by the mask's full value, so a 5-bit mask
  // 0xF800 with the pixel 0xF800 gives 31 * 255 / 31 = 255, and a mask 0xFF0000 with the pixel
  // 0x123456 gives 0x12 = 18.
  const unsigned long value = (pixel & mask) >> std::countr_zero(mask);
  const unsigned long top = mask >> std::countr_zero(mask);
  return static_cast<unsigned>(value * 255 / top);
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::optional<std::string> shown_colour(const std::string& display_name, unsigned long window, int x, int y) {
  std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(display_name.c_str()));
  if (!display) return std::nullopt;
  // A window that went away meanwhile is an answer of nothing, not the end of the test process.
  auto* previous = XSetErrorHandler(ignore_errors);
  const Window root = DefaultRootWindow(display.get());
  int root_x = 0, root_y = 0;
  Window child = 0;
  std::optional<std::string> shown;
  if (XTranslateCoordinates(display.get(), window, root, x, y, &root_x, &root_y, &child)) {
    std::unique_ptr<XImage, DestroyImage> image(
        XGetImage(display.get(), root, root_x, root_y, 1, 1, AllPlanes, ZPixmap));
    if (image) {
      const unsigned long pixel = XGetPixel(image.get(), 0, 0);
      shown = "rgb(" + std::to_string(channel(pixel, image->red_mask)) + ", " +
              std::to_string(channel(pixel, image->green_mask)) + ", " +
              std::to_string(channel(pixel, image->blue_mask)) + ")";
    }
  }
  // Waits for the server to answer every request, so an error they caused reaches ignore_errors
  // before the previous handler comes back.
  XSync(display.get(), False);
  XSetErrorHandler(previous);
  return shown;
}

bool bind_keysyms(const std::string& display_name, const std::vector<std::string>& names) {
  std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(display_name.c_str()));
  if (!display) return false;
  int first = 0, last = 0;
  XDisplayKeycodes(display.get(), &first, &last);
  int per_code = 0;
  // One row of per_code keysyms for each keycode from first to last, read as map[(code - first) *
  // per_code + column].
  KeySym* map = XGetKeyboardMapping(display.get(), static_cast<KeyCode>(first), last - first + 1, &per_code);
  if (!map) return false;
  std::set<KeySym> bound;
  std::vector<int> spare;
  for (int code = first; code <= last; ++code) {
    bool empty = true;
    for (int column = 0; column < per_code; ++column) {
      const KeySym sym = map[(code - first) * per_code + column];
      if (sym != NoSymbol) {
        bound.insert(sym);
        empty = false;
      }
    }
    // A keycode counts as spare only when every column of its row is NoSymbol.
    if (empty) spare.push_back(code);
  }
  XFree(map);
  // Spare keycodes are handed out from the highest down.
  auto next = spare.rbegin();
  for (const auto& name : names) {
    const KeySym sym = XStringToKeysym(name.c_str());
    // A name that is not a keysym fails the whole call.
    if (sym == NoSymbol) return false;
    // Skips keysyms that are already on some key, and names repeated in the list, because each new
    // one is added to bound below.
    if (bound.contains(sym)) continue;
    if (next == spare.rend()) return false;
    KeySym both[2] = {sym, sym};
    // Puts the keysym in both of two columns, unshifted and shifted, of a single keycode.
    XChangeKeyboardMapping(display.get(), *next++, 2, both, 1);
    bound.insert(sym);
  }
  XSync(display.get(), False);
  return true;
}

}  // namespace morvane::testing
