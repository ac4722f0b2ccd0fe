// download_launcher_update: the launcher's update of itself, answered with null
// on both roads; the self-replacement road then asks for the program's end.
#include <cstdio>
#include <cstdlib>

#include "launch/launcher_update.hpp"
#include "shell/command_arguments.hpp"
#include "shell/command_bodies.hpp"

namespace qw::shell {
namespace {

// When nothing can take the request, the program cleans up what it can and ends at once.
void request_program_exit(const LauncherContext& context, int code) {
  if (context.exit_request) return context.exit_request->request_exit(code);
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

CommandResult download_launcher_update_command(const LauncherContext& context, nlohmann::json&& arguments) {
  auto update = CommandArguments("download_launcher_update", arguments).read("update", [](const nlohmann::json& value) {
    return manifest::launcher_update_from_value(value);
  });
  if (!update) return std::move(update).take_error();
  release_arguments(arguments);
  launch::LauncherUpdateHost host;
  host.events = context.events;
  host.request_exit = [&context] { request_program_exit(context, 0); };
  if (Status done = launch::download_launcher_update(*update, host); !done) return std::move(done).take_error();
  return std::string("null");
}

}  // namespace qw::shell
