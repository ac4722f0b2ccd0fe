// Looking at processes from a test: whether one still runs, and whether this
// test program has children left as zombies.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

namespace qw::testing {

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...); nullopt when no such process exists.
std::optional<char> process_state(pid_t pid);

// Alive: exists and is no zombie.
bool process_alive(pid_t pid);

// Waits up to `patience` for the process to be gone or a zombie; true when it is.
bool wait_until_not_alive(pid_t pid, std::chrono::milliseconds patience);

// This process's children that are zombies now.
std::vector<pid_t> defunct_children();

// Waits up to `patience` until no child of this process runs any more (zombies
// have ended); true when none does. Orphans only count when this process was
// made their subreaper.
bool wait_until_children_ended(std::chrono::milliseconds patience);

// Waits up to `patience` for a file to exist and hold a line feed-terminated
// text; the text, or nullopt.
std::optional<std::string> wait_for_line_file(const std::filesystem::path& path, std::chrono::milliseconds patience);

}  // namespace qw::testing
