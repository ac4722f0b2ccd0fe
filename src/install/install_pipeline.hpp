// install_update: installs, updates or repairs the game client in the folder
// the user chose, and gives the new installed record.
//
// Runs on a worker thread and blocks it. Takes the process-wide operation
// guard for its whole run (released on every way out), validates the
// manifest, chooses this platform's package and takes exactly one road: the
// per-file update when the package carries a file manifest, else a patch
// from the installed version, else the full package. Every road ends in the
// same finish: entry point, verification of every file, installed.json
// saved, files unhidden, device file, uninstaller copy, "done". Nothing is
// rolled back on failure; downloads stay in the cache for the next attempt.
#pragma once

#include <string>

#include "base/result.hpp"
#include "install/file_update.hpp"
#include "manifest/records.hpp"
#include "state/event_sink.hpp"
#include "state/installed_state.hpp"

namespace qw::install {

inline constexpr std::string_view kNoInstallFolderText = "Сначала выберите папку установки";

// The pipeline itself, under the operation guard; progress through `events`.
Result<state::InstalledState> install_update_task(state::EventSink& events, const manifest::LauncherManifest& manifest,
                                                  const std::string& install_dir,
                                                  const FileUpdateOptions& options = {});

// The command around it: the start line, then the task, and the error line on failure.
Result<state::InstalledState> install_update(state::EventSink& events, const manifest::LauncherManifest& manifest,
                                             const std::string& install_dir, const FileUpdateOptions& options = {});

}  // namespace qw::install
