/*
 * Each call opens its own connection to the default X display and reads the window id as
 * hexadecimal. It then fakes key input through XTEST, reads the window's attributes or asks for a
 * new size. press_keys resolves every key name before sending anything, so one unknown name sends
 * no input at all.
 */
#include "x_input.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qw::shell::window::testing {

namespace {

// This is the deleter for the unique_ptr handle. unique_ptr skips its deleter when XOpenDisplay
// returned null, so XCloseDisplay is only ever given an open display.
struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// The id is read in base 16, with or without a 0x prefix, so "3a00007" and "0x3a00007" both give
// 0x3a00007. Text that is not hex, or too large for unsigned long, throws and becomes nullopt.
std::optional<Window> parse_window_id(const std::string& window_id) {
  try {
    return static_cast<Window>(std::stoul(window_id, nullptr, 16));
  } catch (...) {
    return std::nullopt;
  }
}

struct Key {
  KeyCode code = 0;
  bool shifted = false;
};

// "shift+Tab" gives the key code of Tab with shifted set. The result is nullopt when X knows no
// keysym by that name, or when no key of the current keyboard map produces it (key code 0).
std::optional<Key> key_of(Display* display, std::string name) {
  Key key;
  constexpr std::string_view kShift = "shift+";
  if (name.starts_with(kShift)) {
    key.shifted = true;
    name.erase(0, kShift.size());
  }
  KeySym symbol = XStringToKeysym(name.c_str());
  if (symbol == NoSymbol) return std::nullopt;
  key.code = XKeysymToKeycode(display, symbol);
  if (key.code == 0) return std::nullopt;
  return key;
}

void tap(Display* display, KeyCode code) {
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
}

}  // namespace

bool press_keys(const std::string& window_id, const std::vector<std::string>& keys) {
  DisplayHandle display(XOpenDisplay(nullptr));
  std::optional<Window> window = parse_window_id(window_id);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!display || !window || !XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) {
    return false;
  }
  std::vector<Key> codes;
  for (const std::string& name : keys) {
    std::optional<Key> key = key_of(display.get(), name);
    if (!key) return false;
    codes.push_back(*key);
  }
  // No window manager runs under the test display: the test hands out the focus.
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(display.get(), &focused, &revert);
  if (focused != *window) XSetInputFocus(display.get(), *window, RevertToPointerRoot, CurrentTime);
  // This shift key is held around each shifted tap below, so shift+Tab arrives as Shift down, Tab
  // down, Tab up, Shift up.
  const KeyCode shift = XKeysymToKeycode(display.get(), XStringToKeysym("Shift_L"));
  for (const Key& key : codes) {
    if (key.shifted) XTestFakeKeyEvent(display.get(), shift, True, CurrentTime);
    tap(display.get(), key.code);
    if (key.shifted) XTestFakeKeyEvent(display.get(), shift, False, CurrentTime);
  }
  // Waits until the server has handled every faked event before the connection closes.
  XSync(display.get(), False);
  return true;
}

std::optional<std::pair<int, int>> window_size(const std::string& window_id) {
  DisplayHandle display(XOpenDisplay(nullptr));
  std::optional<Window> window = parse_window_id(window_id);
  XWindowAttributes attributes{};
  if (!display || !window || !XGetWindowAttributes(display.get(), *window, &attributes)) return std::nullopt;
  return std::pair{attributes.width, attributes.height};
}

bool resize_window(const std::string& window_id, int width, int height) {
  DisplayHandle display(XOpenDisplay(nullptr));
  std::optional<Window> window = parse_window_id(window_id);
  if (!display || !window) return false;
  XResizeWindow(display.get(), *window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(display.get(), False);
  return true;
}

}  // namespace qw::shell::window::testing
