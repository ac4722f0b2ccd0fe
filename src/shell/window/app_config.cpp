/*
 * Fills the compiled-in application context and maps page command names to the window facilities
 * the shell handles itself.
 */
#include "shell/window/app_config.hpp"

#include <fmt/format.h>

#include "build_settings.hpp"
#include "page_contracts.hpp"

namespace qw::shell::window {

std::string content_security_policy(std::string_view publisher_origin) {
  return fmt::format(kContentSecurityPolicyFormat, publisher_origin);
}

AppContext build_app_context() {
  // Only the version, identifier, policy and embedded data are set; every other field keeps its
  // declared default.
  AppContext context;
  context.config.version = kLauncherVersion;
  context.config.identifier = kApplicationId;
  context.config.content_security_policy = content_security_policy(kPublisherOrigin);
  context.assets = embedded_assets();
  context.icons = embedded_icons();
  context.bridge_script = embedded_bridge_script();
  return context;
}

std::string start_page_uri(const AppConfig& config) {
  return fmt::format("{}://{}/index.html", config.scheme, config.host);
}

ShellFacility shell_facility(std::string_view command) {
  if (command == "shell.dialog.open_folder") return ShellFacility::OpenFolderDialog;
  if (command == "shell.window.minimize") return ShellFacility::Minimize;
  if (command == "shell.window.close") return ShellFacility::Close;
  if (command == "shell.window.start_dragging") return ShellFacility::StartDragging;
  // Checked after the exact names, so only unlisted shell.* names are refused; any other name
  // gives NotShell for the caller to handle.
  if (command.starts_with("shell.")) return ShellFacility::Refused;
  return ShellFacility::NotShell;
}

std::string refused_facility_message(std::string_view command) {
  return fmt::format("`{}` is not allowed for the window main", command);
}

}  // namespace qw::shell::window
