// inspect_client: the integrity scan of the installed client, answered as
// ClientHealth. It hashes every recorded file, so it runs as a task like the
// long commands: the window stays responsive during a scan of many gigabytes.
#include "install/client_scan.hpp"
#include "shell/command_arguments.hpp"
#include "shell/command_bodies.hpp"

namespace qw::shell {

CommandResult inspect_client_command(const LauncherContext&, const nlohmann::json& arguments) {
  auto install_dir = CommandArguments("inspect_client", arguments).text("installDir");
  if (!install_dir) return install_dir.take_error();
  auto health = install::inspect_client(*install_dir);
  if (!health) return health.take_error();
  return install::client_health_to_json(*health);
}

}  // namespace qw::shell
