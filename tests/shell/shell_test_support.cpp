#include "shell_test_support.hpp"

#include <sys/stat.h>

#include <chrono>

namespace qw::shell::testing {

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
  while (!std::filesystem::exists(record_)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return qw::testing::read_file(record_);
}

Responder AnswerBox::responder() {
  return Responder([this](const CommandResult& answer) {
    {
      std::lock_guard lock(mutex);
      result = answer;
      answered_on = std::this_thread::get_id();
    }
    filled.notify_all();
  });
}

CommandResult AnswerBox::wait() {
  std::unique_lock lock(mutex);
  filled.wait(lock, [this] { return result.has_value(); });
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

}  // namespace qw::shell::testing
