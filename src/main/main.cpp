// Program entry: the uninstaller-mode test first, then the desktop shell with
// the launcher's hooks, the application context built on a thread of its own,
// and the main loop until the window closes (SIGINT, SIGTERM and SIGHUP close
// it too) or the self-update asks to exit. Command-line arguments are not read.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/worker_pool.hpp"
#include "launch/game_processes.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/termination_signals.hpp"
#include "platform/thread_with_stack.hpp"
#include "shell/commands.hpp"
#include "shell/uninstaller_mode.hpp"
#include "shell/window/shell_window.hpp"
#include "shell/window/test_build.hpp"
#include "state/data_folder.hpp"
#include "state/launcher_log.hpp"

namespace {

namespace fs = std::filesystem;
namespace window = qw::shell::window;

constexpr std::size_t kContextStackBytes = std::size_t{8} * 1024 * 1024;

[[noreturn]] void internal_fault(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

[[noreturn]] void run_failed(std::string_view reason) {
  internal_fault("error while running Quenwick launcher: " + std::string(reason));
}

void create_hidden_folder(const fs::path& folder) {
  (void)qw::platform::create_folders(folder);
  qw::state::hide_path(folder);
}

void on_setup(window::Shell&) {
  {
    std::lock_guard lock(qw::state::log_lock());
    if (qw::Result<fs::path> logs = qw::state::logs_dir()) {
      create_hidden_folder(*logs);
      qw::state::log_maintenance(*logs);
    }
  }
  // append_log takes the lock itself, and the lock is not re-entrant.
  qw::state::append_log("startup os=" + std::string(qw::platform::kPlatformName) +
                        " arch=" + std::string(qw::platform::architecture_name()));
  if (qw::Result<fs::path> data = qw::state::launcher_data_dir()) create_hidden_folder(*data);
}

// Show, then focus; nothing else restores the window.
void on_second_instance(window::Shell& shell, const window::SecondStart&) {
  std::optional<window::WindowHandle> main_window = shell.window("main");
  if (!main_window) return;
  (void)main_window->show();
  (void)main_window->focus();
}

// build_app_context on a thread with an 8 MiB stack, joined at once.
window::AppContext app_context_on_own_thread() {
  window::AppContext context;
  qw::Status ran =
      qw::platform::run_on_thread_with_stack(kContextStackBytes, [&context] { context = window::build_app_context(); });
  if (!ran) internal_fault("cannot start the context thread: " + ran.error());
  return context;
}

window::SecondStart this_start(int argc, char** argv) {
  window::SecondStart start;
  for (int i = 0; i < argc; ++i) start.arguments.emplace_back(argv[i]);
  std::error_code ignored;
  start.working_folder = fs::current_path(ignored).string();
  return start;
}

}  // namespace

int main(int argc, char** argv) try {
  if (qw::shell::schedule_game_uninstall()) return 0;

  window::Shell shell;
  qw::Result<window::SingleInstance::Role> role = shell.single_instance(on_second_instance, this_start(argc, argv));
  if (!role) run_failed(role.error());
  if (*role == window::SingleInstance::Role::HandedOver) return 0;
  shell.native_dialogs();
  shell.url_opener();

  // Long commands may still run when the loop ends; the process ends anyway.
  auto* workers = new qw::base::WorkerPool();
  qw::shell::LauncherContext commands = qw::shell::launcher_context(*workers);
  commands.events = &shell.events();
  commands.exit_request = &shell.exit_request();
  if constexpr (window::test_build::kEnabled) {
    if (auto key = qw::platform::environment_variable("QW_TEST_MANIFEST_PUBLIC_KEY"))
      commands.manifest_public_key = *key;
  }
  shell.command_handler([&commands](qw::shell::CommandInvocation& invocation) {
    return qw::shell::dispatch_command(commands, invocation);
  });
  shell.setup(on_setup);
  shell.window_events(qw::launch::close_game_process);

  const window::AppContext context = app_context_on_own_thread();
  qw::Result<int> ended = shell.run(context);
  if (!ended) run_failed(ended.error());
  // Ended as its caller asked: a shell that ran it from a terminal sees the signal.
  if (std::optional<int> signal_number = shell.ending_signal()) qw::platform::end_by_signal(*signal_number);
  std::fflush(nullptr);
  std::_Exit(*ended);
} catch (const std::exception& error) {
  // What is no Result (memory, a thread that cannot start) ends the run like any other failure.
  run_failed(error.what());
}
