// inspect_client and install_update: the integrity scan of the installed
// client, answered as ClientHealth, and the install pipeline, answered with
// the new installed record. Both run as tasks: the scan hashes every recorded
// file, so the window stays responsive during a scan of many gigabytes.
#include "install/client_scan.hpp"
#include "install/install_pipeline.hpp"
#include "manifest/records.hpp"
#include "shell/command_arguments.hpp"
#include "shell/command_bodies.hpp"

namespace qw::shell {

CommandResult inspect_client_command(const LauncherContext&, nlohmann::json&& arguments) {
  auto install_dir = CommandArguments("inspect_client", arguments).text("installDir");
  if (!install_dir) return std::move(install_dir).take_error();
  auto health = install::inspect_client(*install_dir);
  if (!health) return std::move(health).take_error();
  return install::client_health_to_json(*health);
}

CommandResult install_update_command(const LauncherContext& context, nlohmann::json&& arguments) {
  CommandArguments args("install_update", arguments);
  auto manifest = manifest_argument(args);
  if (!manifest) return std::move(manifest).take_error();
  auto install_dir = args.text("installDir");
  if (!install_dir) return std::move(install_dir).take_error();
  release_arguments(arguments);
  if (!context.events) return fail("no event sink for install_update");
  auto installed = install::install_update(*context.events, *manifest, *install_dir);
  if (!installed) return std::move(installed).take_error();
  return state::installed_state_to_json(*installed);
}

}  // namespace qw::shell
