// The hand-over script of the launcher's self-update: after the launcher has
// ended, it puts the downloaded build in place of the launcher's program file
// and starts it.
//
// One list of steps is rendered twice: as the one-line PowerShell text of the
// Windows layer and as the POSIX sh script that runs here. Both stop at the
// first failing step; the downloaded file stays where it is.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/process_id.hpp"

namespace qw::launch {

struct HandOver {
  std::filesystem::path source;          // the checked file in the download cache
  std::filesystem::path target;          // the launcher's program file
  platform::ProcessId launcher_pid = 0;  // the process that must have ended first
};

// The pauses of the sh script; tests shorten the wait for the launcher.
struct HandOverTiming {
  std::chrono::milliseconds first_pause{700};
  // A launcher still running after this fails the hand-over: nothing is replaced or started.
  std::chrono::milliseconds launcher_wait{30000};
};

// The eight PowerShell statements joined by ";".
std::string powershell_hand_over_script(const HandOver& hand_over);

// The same steps in sh, one per line. The new file is copied beside the
// target, made executable and renamed over it, so the old program (which may
// still be mapped) is never half-written; the new program starts in a session
// of its own.
std::string sh_hand_over_script(const HandOver& hand_over, const HandOverTiming& timing = {});

}  // namespace qw::launch
