// The script that removes a game folder once its uninstaller process has
// ended, built as the one-line PowerShell text of the Windows layer and as the
// POSIX sh script that runs here. Both log to game-uninstaller.log the same
// messages: start target=<folder> pid=<pid>, done attempt=<n>,
// attempt=<n> error=<message> and failed after retries.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/process_id.hpp"

namespace qw::shell {

struct GameRemoval {
  std::filesystem::path game_folder;
  platform::ProcessId uninstaller_pid = 0;
  std::filesystem::path log_file;
};

// The pauses and the number of attempts of the sh script; tests shorten them.
struct GameRemovalTiming {
  std::chrono::milliseconds uninstaller_wait{20000};
  int attempts = 30;
  std::chrono::milliseconds attempt_pause{1000};
};

// The nine PowerShell statements joined by ";".
std::string powershell_uninstall_script(const GameRemoval& removal);

// The sh twin. Each log line is the local time as YYYY-MM-DDTHH:MM:SS, a
// blank and the message; a failing log write does not stop the script. The
// folder is removed without following any symbolic link inside it and never
// across into another mount: another file system mounted inside stays (rm's
// own line in the log names it), and while a folder of the same disk is
// mounted inside, no attempt removes anything and the log names the mount.
std::string sh_uninstall_script(const GameRemoval& removal, const GameRemovalTiming& timing = {});

}  // namespace qw::shell
