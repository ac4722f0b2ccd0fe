// What a player's keyboard and the window manager do to the launcher window,
// sent through the test's X display: key presses through the XTEST extension
// (so they reach the window as real input, not as script events) and a new
// size for the window.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qw::shell::window::testing {

// Gives the window the keyboard focus, then presses and releases each key in
// turn. A key is an X key name ("Tab", "Return", "space", "Down"), optionally
// after "shift+". False when the display, the window or a key name is unknown.
bool press_keys(const std::string& window_id, const std::vector<std::string>& keys);

// The window's outer width and height.
std::optional<std::pair<int, int>> window_size(const std::string& window_id);

// Asks the X server to give the window this outer size; false when it refused.
bool resize_window(const std::string& window_id, int width, int height);

}  // namespace qw::shell::window::testing
