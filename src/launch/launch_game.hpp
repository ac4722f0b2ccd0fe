// launch_game: checks the installed client, asks for a launch session, fills
// in the game's command line and starts the game in its folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/http_client.hpp"
#include "state/installed_state.hpp"

namespace qw::launch {

inline constexpr std::string_view kNotInstalledText = "Клиент ещё не установлен через лаунчер";
inline constexpr std::string_view kEntryFileMissingPrefix = "Файл запуска не найден: ";

// What the integrity scan found: counts of files, not lists.
struct ClientFileCounts {
  std::uint64_t missing = 0;
  std::uint64_t modified = 0;
};

// The installation's own checks, as the install subsystem provides them.
struct ClientChecks {
  // The entry, relative to the folder, when the record's entryPoint names no file there.
  std::function<Result<std::string>(const std::filesystem::path& install_folder, const state::InstalledState&)>
      resolve_entry;
  // Hashes every recorded file in the folder against the record's digests.
  std::function<Result<ClientFileCounts>(const state::InstalledState&, const std::filesystem::path& install_folder)>
      scan;
};

// resolve_entry_point and scan_client_files of the install subsystem.
ClientChecks installed_client_checks();

struct LaunchOptions {
  ClientChecks checks = installed_client_checks();
  // Bounds of the security-event report and the launch-session request.
  platform::HttpLimits limits = platform::stall_guarded_limits();
};

// Starts the installed game from the argument's folder (blank: the record's
// installDir) and records it in launched_game_pids. Fails with the one message
// of the first step that failed; nothing is started then. Blocks the worker.
Status launch_game(std::string_view install_dir_argument, const LaunchOptions& options);

}  // namespace qw::launch
