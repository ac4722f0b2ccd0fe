#include "shell_test_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace qw::shell::testing {
namespace {

// Longer than any command here takes, short enough that a lost answer fails the test.
constexpr auto kAnswerTimeLimit = std::chrono::seconds(30);

}  // namespace

RecordingFileManager::RecordingFileManager() {
  record_ = folder_ / "arguments";
  program_ = (folder_ / "file-manager").string();
  qw::testing::write_file(program_,
                          "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\"\nmv \"$0.tmp\" '" +
                              record_.string() + "'\n");
  ::chmod(program_.c_str(), 0755);
}

std::string RecordingFileManager::wait_for_arguments() const {
  // The script is started detached; its record appears at once with the final rename.
  auto deadline = std::chrono::steady_clock::now() + kAnswerTimeLimit;
  while (!std::filesystem::exists(record_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the file manager was not started within 30 s";
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return qw::testing::read_file(record_);
}

Responder AnswerBox::responder() {
  return Responder([this](const CommandResult& answer) {
    // Notified under the lock: once the waiter sees the result it may destroy the box.
    std::lock_guard lock(mutex);
    result = answer;
    answered_on = std::this_thread::get_id();
    filled.notify_all();
  });
}

CommandResult AnswerBox::wait() {
  std::unique_lock lock(mutex);
  if (!filled.wait_for(lock, kAnswerTimeLimit, [this] { return result.has_value(); })) {
    // The responder still points at this box, so returning would let a late answer write
    // into freed memory: end the run with a message instead of hanging.
    std::fprintf(stderr, "no answer within 30 s\n");
    std::abort();
  }
  return *result;
}

bool AnswerBox::answered() {
  std::lock_guard lock(mutex);
  return result.has_value();
}

CommandTest::CommandTest() : context_(launcher_context(workers_)) {
  context_.file_manager_program = file_manager_.program();
}

std::optional<CommandResult> CommandTest::call(const std::string& name, nlohmann::json arguments) {
  AnswerBox box;
  CommandInvocation invocation{name, std::move(arguments), box.responder()};
  if (!dispatch_command(context_, invocation)) return std::nullopt;
  return box.wait();
}

RunningDriver::RunningDriver(const std::string& input) {
  int to_driver[2];
  if (::pipe(to_driver) != 0) {
    ADD_FAILURE() << "no pipe for the driver";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_driver[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, to_driver[1]);
  char program[] = QW_HEADLESS_DRIVER;
  char* argv[] = {program, nullptr};
  pid_t driver = 0;
  const int spawned = posix_spawn(&driver, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_driver[0]);
  input_ = to_driver[1];
  if (spawned != 0) {
    ADD_FAILURE() << "the driver did not start";
    return;
  }
  pid_ = driver;
  EXPECT_EQ(::write(input_, input.data(), input.size()), static_cast<ssize_t>(input.size()));
}

RunningDriver::~RunningDriver() {
  if (pid_ > 0) (void)kill_and_wait();
  if (input_ >= 0) ::close(input_);
}

bool RunningDriver::kill_and_wait() {
  if (pid_ <= 0) return false;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace qw::shell::testing
