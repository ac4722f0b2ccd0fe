#include "launch/game_processes.hpp"

namespace qw::launch {

// No game is started yet by this launcher, so there is nothing to end.
void close_game_process(WindowEvent) {}

}  // namespace qw::launch
