// The bodies behind the command table, one function per command. Each reads
// its own arguments (shell/command_arguments.hpp) and gives its answer.
#pragma once

#include <nlohmann/json.hpp>

#include "shell/commands.hpp"

namespace qw::shell {

// Each body has the CommandBody shape that the dispatcher's table stores. It takes the argument
// object by rvalue, so a task body can free it before its long work.
CommandResult load_launcher_state_command(const LauncherContext& context, nlohmann::json&& arguments);
CommandResult save_settings_command(const LauncherContext& context, nlohmann::json&& arguments);
CommandResult fetch_manifest_command(const LauncherContext& context, nlohmann::json&& arguments);
CommandResult inspect_client_command(const LauncherContext& context, nlohmann::json&& arguments);
// estimate_download, install_update and download_launcher_update call release_arguments once their
// records are read.
CommandResult estimate_download_command(const LauncherContext& context, nlohmann::json&& arguments);
CommandResult install_update_command(const LauncherContext& context, nlohmann::json&& arguments);
CommandResult open_install_folder_command(const LauncherContext& context, nlohmann::json&& arguments);
CommandResult open_logs_folder_command(const LauncherContext& context, nlohmann::json&& arguments);
// launch_game runs as a task in the table. record_frontend_error, save_settings and the folder
// commands answer on the main thread.
CommandResult launch_game_command(const LauncherContext& context, nlohmann::json&& arguments);
CommandResult download_launcher_update_command(const LauncherContext& context, nlohmann::json&& arguments);
CommandResult record_frontend_error_command(const LauncherContext& context, nlohmann::json&& arguments);

}  // namespace qw::shell
