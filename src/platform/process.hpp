// Starting child processes.
//
// Programs are looked up on the search path. Arguments are passed as they are,
// never through a shell, so no text can change what is run.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace qw::platform {

struct CapturedRun {
  int exit_code = -1;  // the exit status, or 128 + signal number
  std::string standard_output;
  std::string standard_error;
};

// Runs a program with empty standard input, captures both output streams and
// waits for it to end. Fails with kProgramNotFoundText when the program is not
// on the search path, else with the system error text of the start.
Result<CapturedRun> run_and_capture(const std::string& program, const std::vector<std::string>& arguments);

struct DetachedOptions {
  std::optional<std::filesystem::path> working_folder;
  // A new session (setsid): the child outlives the launcher and its terminal.
  bool new_session = false;
  // A process group of its own, so the whole tree can be ended together.
  bool own_process_group = false;
};

// Starts a program with the launcher's standard streams and does not wait for
// it; the child is reaped in the background. Returns the child's process id.
// Fails like run_and_capture; a working folder that is missing or no folder
// gives the system error text, not the program-not-found text.
Result<pid_t> start_detached(const std::string& program, const std::vector<std::string>& arguments,
                             const DetachedOptions& options = {});

}  // namespace qw::platform
