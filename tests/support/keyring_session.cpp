#include "support/keyring_session.hpp"

namespace qw::testing {
namespace {

constexpr int kNoKeyringExit = 77;

}  // namespace

KeyringSessionRun run_in_keyring_session(const std::string& script) {
  KeyringSessionRun result;
  // An empty password creates no login keyring, so the test keyring has one.
  // The daemon keeps its control socket under $HOME/.cache, which must exist.
  std::string whole =
      "command -v gnome-keyring-daemon >/dev/null || exit 77\n"
      "mkdir -p \"$HOME/.cache\" || exit 77\n"
      "printf 'qw-test-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1"
      " || exit 77\n"
      // Until the daemon owns its bus name, a call would start a second one by
      // activation (which also writes to this output): wait for the name first.
      "i=0; until gdbus call --session --timeout 2 --dest org.freedesktop.DBus"
      " --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner"
      " org.freedesktop.secrets 2>/dev/null | grep -q true; do"
      " i=$((i+1)); [ $i -ge 50 ] && exit 77; sleep 0.1; done\n"
      "gdbus call --session --timeout 5 --dest org.freedesktop.secrets"
      " --object-path /org/freedesktop/secrets --method org.freedesktop.Secret.Service.ReadAlias"
      " default 2>/dev/null | grep -q /collection/ || exit 77\n" +
      script;
  auto run = platform::run_and_capture("dbus-run-session", {"--", "sh", "-c", whole});
  if (!run) {
    result.unavailable = "dbus-run-session cannot be started: " + run.error();
    return result;
  }
  if (run->exit_code == kNoKeyringExit) {
    result.unavailable = "gnome-keyring-daemon could not unlock a login keyring in a session bus";
    return result;
  }
  result.run = std::move(*run);
  return result;
}

}  // namespace qw::testing
