#include "shell/uninstaller_mode.hpp"

namespace qw::shell {

// Not yet: every start is a normal start.
bool schedule_game_uninstall() { return false; }

}  // namespace qw::shell
