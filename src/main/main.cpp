// Program entry. The desktop shell is wired in here as it is built.
#include "shell/uninstaller_mode.hpp"

int main() {
  // The game's uninstaller copy never opens a window.
  if (qw::shell::schedule_game_uninstall()) return 0;
  return 0;
}
