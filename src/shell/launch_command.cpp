// launch_game: start the installed game from the page's folder.
#include "launch/launch_game.hpp"
#include "shell/command_arguments.hpp"
#include "shell/command_bodies.hpp"

namespace qw::shell {

CommandResult launch_game_command(const LauncherContext&, nlohmann::json&& arguments) {
  auto install_dir = CommandArguments("launch_game", arguments).text("installDir");
  if (!install_dir) return std::move(install_dir).take_error();
  if (auto launched = launch::launch_game(*install_dir, {}); !launched) return std::move(launched).take_error();
  return std::string("null");
}

}  // namespace qw::shell
