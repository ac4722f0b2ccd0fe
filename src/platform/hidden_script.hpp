// Scripts that go on after the launcher has exited (self-update, uninstall).
//
// The runner starts the script without a window and without waiting: it
// returns once the process exists and never learns how the script ended.
// The script text is passed exactly as built; quoting inside it is the
// caller's business.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qw::platform {

struct CommandLine {
  std::string program;
  std::vector<std::string> arguments;
};

// Base64 of the script's UTF-16 code units, little-endian, no byte-order
// mark: PowerShell's -EncodedCommand form. Invalid UTF-8 becomes U+FFFD.
std::string powershell_encoded_command(std::string_view script);

// The Windows runner's command line: powershell.exe -NoProfile
// -ExecutionPolicy Bypass -WindowStyle Hidden -EncodedCommand <encoded>.
CommandLine powershell_hidden_command_line(std::string_view script);

// A path as the inside of a single-quoted PowerShell literal: the path as text
// (invalid UTF-8 becomes U+FFFD) with every character PowerShell reads as a
// single quote doubled: the apostrophe and U+2018 to U+201B.
std::string powershell_quoted_path_text(const std::filesystem::path& path);

// A text as one single-quoted sh word, every ' written as '\''. The bytes
// stay as they are: a path that is no valid UTF-8 still names its file.
std::string sh_single_quoted(std::string_view text);

// A duration as sh's sleep takes it here: seconds with three decimals ("0.700").
std::string sh_sleep_seconds(std::chrono::milliseconds duration);

// The sh definition of a function `<name> <pid>` that succeeds while the
// process runs. A zombie waiting for its parent has ended all the same.
std::string sh_process_running_function(std::string_view name);

// The sh definition of a function `<name>` that prints a mount point inside
// the folder (as the system's mount list writes it) whose file system is the
// folder's own, such as a bind mount of another folder of the same disk, and
// prints nothing when there is none: rm --one-file-system tells file systems
// apart by device and so would cross into such a mount.
std::string sh_same_device_mount_inside_function(std::string_view name, const std::filesystem::path& folder);

// Runs a POSIX sh script as `/bin/sh -c <script>` in a session of its own,
// with the launcher's environment, folder and standard streams, not waited
// for. Fails with kProgramNotFoundText when the shell is missing, else with
// the start's refusal of a NUL (process.hpp) or its system error text.
Status run_hidden_script(std::string_view script);
// The same with another shell program (tests).
Status run_hidden_script_with(const std::string& shell, std::string_view script);

}  // namespace qw::platform
