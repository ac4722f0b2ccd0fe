// The uninstaller mode: the launcher started as the game's uninstaller copy
// from a marked game folder schedules the folder's removal and ends, before
// anything of a window exists.
#pragma once

namespace qw::shell {

// Called by main before anything else. True when the mode applied (the
// removal was scheduled, or its start failed and was logged): main then
// returns 0 at once.
bool schedule_game_uninstall();

}  // namespace qw::shell
