// The command layer: the page's named commands, their table and the dispatcher.
//
// The desktop shell (and the headless driver) hands every command invocation
// to dispatch_command on its main thread. Short commands run there and answer
// before dispatch_command returns; long commands are moved into a detached task
// on the worker pool and answer from a worker thread when their body ends. An
// answer is compact JSON text (the value that resolves the page's promise) or
// one error message (which rejects it).
//
// This layer links no GTK: the window front end and the headless driver sit
// on top of it.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/worker_pool.hpp"
#include "state/state.hpp"

namespace qw::shell {

// How a long command asks whatever runs the commands to end the program (the
// self-update after its hand-over). The window shell ends its main loop with
// the code (no close request, so started games keep running); the headless
// driver ends its process with it once every answer is out. Any thread.
class ExitRequest {
 public:
  virtual ~ExitRequest() = default;
  virtual void request_exit(int code) = 0;
};

// What main builds once and every command reads. Outlives every command,
// including the tasks of long commands still running.
struct LauncherContext {
  // Standard padded Base64 of the Ed25519 key that fetched manifests must be signed with.
  std::string manifest_public_key;
  // The program that shows a folder to the user.
  std::string file_manager_program;
  // Runs the long commands.
  base::WorkerPool* workers = nullptr;
  // Carries events to every web view; set by the front end that runs the commands.
  state::EventSink* events = nullptr;
  // Ends the program on a command's request; set by the front end that runs the commands.
  ExitRequest* exit_request = nullptr;
};

// The context of the launcher as built: the built-in manifest key and the
// platform's file manager.
LauncherContext launcher_context(base::WorkerPool& workers);

// A command's outcome: compact JSON text, or the error message.
using CommandResult = Result<std::string>;

// Answers one invocation exactly once. Destroying a responder that was never
// used rejects the call, so no path can leave the page's promise pending; a
// second answer is ignored. Move-only; may be answered from any thread.
class Responder {
 public:
  using Deliver = std::function<void(const CommandResult&)>;

  explicit Responder(Deliver deliver);
  ~Responder();
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&&) = delete;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void answer(const CommandResult& result);

 private:
  Deliver deliver_;
};

struct CommandInvocation {
  std::string name;
  nlohmann::json arguments;  // the argument object as the page sent it
  Responder responder;
};

// Takes the invocation when its name is one of the commands (exact bytes, case
// included) and gives true; the call is answered now or by its task. Gives
// false for an unknown name and leaves the invocation's responder unused: the
// caller then rejects the call with unknown_command_message. Main thread only.
bool dispatch_command(const LauncherContext& context, CommandInvocation& invocation);

// The shell's own rejection of a name that is no command.
std::string unknown_command_message(std::string_view name);

}  // namespace qw::shell
