/*
 * Finds out whether the running executable is a game's uninstaller copy and, if it is, starts a
 * hidden sh script that deletes the game folder. uninstaller_game_folder checks the file name and
 * the two files in its folder. schedule_game_uninstall then refuses protected folders and builds a
 * GameRemoval from the folder, this process id and a log path. It hands the script to
 * run_hidden_script. Once the folder is found, failures are only logged.
 */
#include "shell/uninstaller_mode.hpp"

#include <fmt/format.h>

#include <string>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "install/game_folder_names.hpp"
#include "install/install_paths.hpp"
#include "platform/files.hpp"
#include "platform/hidden_script.hpp"
#include "platform/process_id.hpp"
#include "platform/program_file.hpp"
#include "shell/uninstaller_script.hpp"
#include "state/data_folder.hpp"
#include "state/launcher_log.hpp"

namespace qw::shell {
namespace fs = std::filesystem;
namespace {

constexpr const char* kGameFileName = "QuenwickStandalone.swf";
constexpr const char* kScriptLogName = "game-uninstaller.log";

bool named_as_uninstaller(const fs::path& executable) {
  // stem(): the part before the last dot; ".name" keeps its only dot.
  std::string stem = executable.stem().native();
  // A name that is not valid UTF-8 becomes empty and never matches; "QuenwickUninstaller" lowers
  // to "quenwickuninstaller", which holds "uninstall".
  std::string lower = base::is_valid_utf8(stem) ? base::unicode_lower_case(stem) : std::string();
  return lower.find("uninstall") != std::string::npos;
}

// logs/game-uninstaller.log of the data folder, else the game folder's own
// (whose lines go with the folder).
fs::path script_log_file(const fs::path& game_folder) {
  auto data = state::launcher_data_dir();
  if (data) return *data / "logs" / kScriptLogName;
  return game_folder / kScriptLogName;
}

}  // namespace

std::optional<fs::path> uninstaller_game_folder(const fs::path& executable) {
  if (!named_as_uninstaller(executable)) return std::nullopt;
  fs::path folder = executable.parent_path();
  // A bare file name has an empty parent, so there is no folder to check.
  if (folder.empty()) return std::nullopt;
  if (!platform::is_regular_file(folder / install::kInstallMarkerName)) return std::nullopt;
  if (!platform::is_regular_file(folder / kGameFileName)) return std::nullopt;
  return folder;
}

bool schedule_game_uninstall() {
  auto executable = platform::running_executable_path();
  if (!executable) return false;
  auto game_folder = uninstaller_game_folder(*executable);
  if (!game_folder) return false;

  state::append_log(fmt::format("game_uninstaller_schedule install_dir={}", game_folder->string()));
  // Still returns true when refused: the mode applied, so main ends without a window.
  if (install::is_protected_folder(*game_folder, install::users_protected_folders())) {
    state::append_log(fmt::format("game_uninstaller_schedule_error err={}",
                                  install::protected_folder_message(game_folder->string())));
    return true;
  }
  // The script waits on this process id, up to its time limit, before removing anything, so the
  // folder is not deleted while the uninstaller copy still runs from it.
  GameRemoval removal{*game_folder, platform::current_process_id(), script_log_file(*game_folder)};
  Status started = platform::run_hidden_script(sh_uninstall_script(removal));
  if (!started) state::append_log(fmt::format("game_uninstaller_schedule_error err={}", started.error()));
  return true;
}

}  // namespace qw::shell
