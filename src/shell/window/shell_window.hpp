// The desktop shell: GTK 3 and WebKitGTK 4.1 around the launcher page.
//
// main registers the single-instance facility, the native dialogs and the URL
// opener, hands over the command handler, the setup hook and the window-event
// listener, and runs the shell with the application context. run() creates the
// window "main", serves the embedded page from a custom scheme, carries the
// page's commands to the handler and their answers back (each exactly once),
// delivers events to the page, and returns the exit code when the main loop
// ends: 0 after the window closed, or the code of an exit request. SIGINT,
// SIGTERM and SIGHUP close the window as its close request does; main then
// ends the process by that signal (ending_signal). Everything
// here runs on the main thread (checked in debug builds where GTK calls in),
// except the event sink and the exit request, which any thread may use.
//
// The Shell must outlive everything that may still emit or ask for the exit:
// those calls and the work they post to the main loop use the shell's state by
// pointer. main never destroys it: the process ends with _Exit while long
// commands may still be running on the worker pool.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "launch/game_processes.hpp"
#include "shell/commands.hpp"
#include "shell/window/app_config.hpp"
#include "shell/window/single_instance.hpp"
#include "state/event_sink.hpp"

namespace qw::shell::window {

class Shell;

// A window of the shell, found by its label. Requests may fail without harm.
class WindowHandle {
 public:
  explicit WindowHandle(void* gtk_window) : window_(gtk_window) {}
  Status show();
  Status focus();

 private:
  void* window_;
};

using SetupHook = std::function<void(Shell&)>;
using SecondInstanceHook = std::function<void(Shell&, const SecondStart&)>;
using CommandHandler = std::function<bool(CommandInvocation&)>;
using WindowEventListener = std::function<void(launch::WindowEvent)>;

class Shell {
 public:
  Shell();
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Becomes the only launcher of this user, or hands this start to the
  // running one: HandedOver means main returns 0 at once. Without a folder
  // that only this user may write it runs Alone.
  Result<SingleInstance::Role> single_instance(SecondInstanceHook on_second_instance, const SecondStart& start);
  // The folder picker and the page's alert and confirm as native dialogs.
  void native_dialogs();
  // Players' links (new window, Ctrl or Shift) to the system's handler.
  void url_opener();
  void command_handler(CommandHandler handler);
  void setup(SetupHook hook);
  void window_events(WindowEventListener listener);

  // Delivers events to the page; fails while no page can take them. Any thread.
  state::EventSink& events();
  // Ends the main loop with the code, without a close request. Any thread.
  ExitRequest& exit_request();

  // Creates the window, runs the main loop and gives its exit code; fails
  // with the shell's error when the window or page cannot be made.
  Result<int> run(const AppContext& context);

  std::optional<WindowHandle> window(std::string_view label);

  // After run: the termination signal that closed the window, if one did.
  std::optional<int> ending_signal() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace qw::shell::window
