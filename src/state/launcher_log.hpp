// The launcher's text log, <data folder>/logs/launcher.log, and its upkeep.
//
// append_log is the only way to write it; it is safe from any thread and never
// fails its caller. Maintenance runs before every line: a log over 2 MiB is
// deleted, once per UTC day the log moves to launcher-<day>.log, and day files
// older than seven days are deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace qw::state {

// Serialises every writer of the logs folder inside this process.
std::mutex& log_lock();

// Appends "<unix seconds> | v=<version> | <message>\n", with every line feed
// of the message written as \n. Takes log_lock itself.
void append_log(std::string_view message);

// Runs the size rule and the daily part on a logs folder. Caller holds log_lock.
void log_maintenance(const std::filesystem::path& logs_dir);
void log_maintenance_on_day(const std::filesystem::path& logs_dir, std::uint64_t today);

// The text of one log line, without taking the lock or touching files.
std::string format_log_line(const std::string& seconds, std::string_view message);

// An optional "+" then ASCII digits only, fitting 64 bits.
bool parse_day_number(std::string_view text, std::uint64_t& day);

}  // namespace qw::state
