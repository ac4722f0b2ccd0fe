// Starting child processes.
//
// Programs are looked up on the search path. Arguments are passed as they are,
// never through a shell, so no text can change what is run. A child gets the
// descriptors 0, 1 and 2 and no other, close-on-exec or not. A program path,
// argument or working folder holding a NUL would reach the child cut short:
// every start refuses it ("program path contains a NUL character", "argument
// contains a NUL character", "working folder contains a NUL character") and
// starts nothing.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/process_id.hpp"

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
  // The program file gets the execute bits its read bits allow
  // (allow_execution_where_readable), but only once every check of the start
  // has passed, and loses them again when the start fails: a refused start
  // changes nothing.
  bool make_runnable = false;
};

// Starts a program with the launcher's standard streams and does not wait for
// it; the child is reaped in the background. Returns the child's process id.
// Fails like run_and_capture; a working folder that is missing or no folder
// gives the system error text, not the program-not-found text.
Result<ProcessId> start_detached(const std::string& program, const std::vector<std::string>& arguments,
                                 const DetachedOptions& options = {});

struct ProcessWatch;

// A child started by start_tracked. The child is reaped in the background as
// soon as it ends (no zombie lingers), but only while no one is ending its
// group: the reaper and end_group_and_wait take turns under one lock, so the
// group is signalled only while its leader is still the process that was
// started, never after its id could have gone to another process. Copies
// share the one child. Any thread.
class TrackedProcess {
 public:
  explicit TrackedProcess(std::shared_ptr<ProcessWatch> watch) : watch_(std::move(watch)) {}

  ProcessId pid() const;
  // Whether the child has been reaped.
  bool ended() const;

  // Kills the child's process group (a child started with own_process_group)
  // when the child has not been reaped yet, then waits up to `patience` for
  // the child to be reaped and every other member of the group to be gone.
  // Returns false, having signalled nothing, when the child had ended already.
  bool end_group_and_wait(std::chrono::milliseconds patience) const;

 private:
  std::shared_ptr<ProcessWatch> watch_;
};

// Like start_detached, with a handle that can end the child's group safely.
Result<TrackedProcess> start_tracked(const std::string& program, const std::vector<std::string>& arguments,
                                     const DetachedOptions& options = {});

// A program file without any execute bit (a download or an archive brings
// none) gets the execute bits its read bits allow: r-- becomes r-x for each of
// owner, group and others. A file with one already is left as it is. Fails
// with the system error text.
Status allow_execution_where_readable(const std::filesystem::path& program);

}  // namespace qw::platform
