// A login keyring of a test's own: a session bus started for one shell
// script, with gnome-keyring unlocked inside it. Nothing outlives the script.
#pragma once

#include <optional>
#include <string>

#include "platform/process.hpp"

namespace qw::testing {

struct KeyringSessionRun {
  // Why no keyring could be had (tools missing, keyring not unlocked); the script then did not run.
  std::optional<std::string> unavailable;
  platform::CapturedRun run;
};

// Runs the sh script inside `dbus-run-session` once `gnome-keyring-daemon
// --unlock` has unlocked (or created) the login keyring under the current
// XDG_DATA_HOME. The script's own exit code and output come back in run.
KeyringSessionRun run_in_keyring_session(const std::string& script);

}  // namespace qw::testing
