// What the command-layer tests share: a context on a small worker pool, a
// stand-in file manager that records what it was asked to show, and a way to
// dispatch one call and wait for its answer.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "base/worker_pool.hpp"
#include "shell/commands.hpp"
#include "support/temp_folder.hpp"

namespace qw::shell::testing {

// A script standing in for xdg-open: it writes its arguments, one per line,
// to a file, so a test sees exactly what the launcher started it with.
class RecordingFileManager {
 public:
  RecordingFileManager();
  const std::string& program() const { return program_; }
  // Waits for the started script to have written its arguments.
  std::string wait_for_arguments() const;

 private:
  qw::testing::TempFolder folder_;
  std::string program_;
  std::filesystem::path record_;
};

// One answer, filled from whichever thread answers.
struct AnswerBox {
  std::mutex mutex;
  std::condition_variable filled;
  std::optional<CommandResult> result;
  std::thread::id answered_on;

  Responder responder();
  CommandResult wait();
  bool answered();
};

class CommandTest {
 public:
  CommandTest();
  LauncherContext& context() { return context_; }

  // Dispatches and waits for the answer; nullopt when the name was not taken.
  std::optional<CommandResult> call(const std::string& name, nlohmann::json arguments);

 protected:
  base::WorkerPool workers_{2};
  RecordingFileManager file_manager_;
  LauncherContext context_;
};

// The headless driver as a real process, started on the request lines it
// reads from a pipe that stays open, so it works on until it is killed, as a
// launcher whose player pulls the plug. Its standard output goes nowhere.
class RunningDriver {
 public:
  explicit RunningDriver(const std::string& input);
  // Kills a driver still running.
  ~RunningDriver();
  RunningDriver(const RunningDriver&) = delete;
  RunningDriver& operator=(const RunningDriver&) = delete;

  // Kills it with SIGKILL and waits for it; true when the kill ended it.
  bool kill_and_wait();

 private:
  int pid_ = -1;
  int input_ = -1;
};

}  // namespace qw::shell::testing
