// The uninstaller mode: the launcher started as the game's uninstaller copy
// from a marked game folder schedules the folder's removal and ends, before
// anything of a window exists.
#pragma once

#include <filesystem>
#include <optional>

namespace qw::shell {

// Called by main before anything else. True when the mode applied (the
// removal was scheduled, or its start failed and was logged): main then
// returns 0 at once.
bool schedule_game_uninstall();

// The game folder when an executable at this path is a game's uninstaller:
// its name without extension, lower-cased, holds "uninstall", and its folder
// holds the marker .quenwick_game_install and QuenwickStandalone.swf as
// regular files (links followed). nullopt means a normal start.
std::optional<std::filesystem::path> uninstaller_game_folder(const std::filesystem::path& executable);

}  // namespace qw::shell
