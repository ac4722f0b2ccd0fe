// The game's command line: the launch argument template filled in for one
// start, and the launch keys added to every argument that names a .swf file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qw::launch {

// What one start fills into the template.
struct LaunchArgumentInputs {
  std::string install_folder;  // the folder of this launch, as text
  std::string token;           // the session's token as received; empty without a session
  // The device identity hash; asked afresh for each element and again for its launch keys.
  std::function<std::string()> device_hash;
};

// Replaces {gameDir}, {device}, {token} and {launcherVersion} in this order,
// each on the result of the previous one. Then, when the token is not blank,
// the element's full lower-case form contains ".swf" and the element does not
// already hold "qw_launch_token=", appends the launch keys as a query string
// ("&" after an existing "?", else "?"), each value form-urlencoded.
std::string expand_launch_argument(std::string_view element, const LaunchArgumentInputs& inputs);

}  // namespace qw::launch
