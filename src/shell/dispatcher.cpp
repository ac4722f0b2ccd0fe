#include <fmt/format.h>

#include <memory>
#include <utility>

#include "build_settings.hpp"
#include "platform/file_manager.hpp"
#include "shell/command_bodies.hpp"
#include "shell/commands.hpp"

namespace qw::shell {
namespace {

enum class Runs { MainThread, Task };

// A body takes its arguments over, so a long one can free them before its long work.
using CommandBody = CommandResult (*)(const LauncherContext&, nlohmann::json&&);

// One row of the command table.
struct LauncherCommand {
  std::string_view name;
  Runs runs;
  CommandBody body;
};

constexpr LauncherCommand kCommands[] = {
    {"load_launcher_state", Runs::MainThread, &load_launcher_state_command},
    {"save_settings", Runs::MainThread, &save_settings_command},
    {"fetch_manifest", Runs::Task, &fetch_manifest_command},
    // Both hash the installed files: off the main thread, so the window never freezes while they read.
    {"inspect_client", Runs::Task, &inspect_client_command},
    {"estimate_download", Runs::Task, &estimate_download_command},
    {"install_update", Runs::Task, &install_update_command},
    {"download_launcher_update", Runs::Task, &download_launcher_update_command},
    {"open_install_folder", Runs::MainThread, &open_install_folder_command},
    {"open_logs_folder", Runs::MainThread, &open_logs_folder_command},
    {"record_frontend_error", Runs::MainThread, &record_frontend_error_command},
    {"launch_game", Runs::Task, &launch_game_command},
};

const LauncherCommand* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

LauncherContext launcher_context(base::WorkerPool& workers) {
  LauncherContext context;
  context.manifest_public_key = std::string(kManifestPublicKey);
  context.file_manager_program = std::string(platform::kFileManagerProgram);
  context.workers = &workers;
  return context;
}

std::string unknown_command_message(std::string_view name) { return fmt::format("command `{}` not found", name); }

bool dispatch_command(const LauncherContext& context, CommandInvocation& invocation) {
  const LauncherCommand* command = find_command(invocation.name);
  if (!command) return false;
  if (command->runs == Runs::MainThread) {
    invocation.responder.answer(command->body(context, std::move(invocation.arguments)));
    return true;
  }
  // The task owns the invocation from here; the dispatcher keeps nothing of it.
  auto task = std::make_shared<CommandInvocation>(std::move(invocation));
  context.workers->post(
      [&context, task, body = command->body] { task->responder.answer(body(context, std::move(task->arguments))); });
  return true;
}

}  // namespace qw::shell
