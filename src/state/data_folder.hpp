// Where the launcher keeps its own files, and the small file utilities every
// subsystem shares. No state; callable from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace qw::state {

inline constexpr const char* kDataFolderUnresolvedText = "Не удалось определить папку данных лаунчера";

// <local app data>/Quenwick/Launcher, else under the roaming folder. Creates nothing.
Result<std::filesystem::path> launcher_data_dir();
// <data folder>/Cache
Result<std::filesystem::path> launcher_cache_dir();
// <data folder>/installed.json
Result<std::filesystem::path> installed_state_path();

// Gives a path the hidden attribute; every failure is ignored.
void hide_path(const std::filesystem::path& path);

// The current time as decimal Unix seconds; "0" before 1970.
std::string unix_seconds_string();
std::string unix_seconds_string_at(std::chrono::system_clock::time_point moment);

// SHA-256 of a file's bytes as 64 lower-case hex digits, read through one
// 64 KiB buffer; fails with the system error text of the open or a read.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// SHA-256 of bytes in memory, in the same 64-digit lower-case form.
std::string sha256_hex(std::string_view bytes);

// Moves an unparsable state file aside as <stem>.broken-<unix seconds>.json in
// its folder, replacing a file of that name. Every failure is ignored.
void quarantine_broken_file(const std::filesystem::path& path);
// The name quarantine_broken_file gives a file at a given Unix-seconds text.
std::filesystem::path quarantine_name(const std::filesystem::path& path, const std::string& seconds);

}  // namespace qw::state
