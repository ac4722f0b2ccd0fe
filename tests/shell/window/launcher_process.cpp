/*
 * Runs a program as a child process with extra environment variables, its standard output and
 * input on pipes, so a test can read its newline-separated JSON reports and write lines to it. The
 * wait methods pull bytes through read_more into buffered_, parse each complete line, and queue
 * the JSON objects in unclaimed_ in arrival order. A call hands out and removes the first object
 * holding a requested key, so objects with other keys stay queued for later calls. wait_for_exit
 * reaps the child and caches its code, which the destructor checks before killing. Two free
 * helpers find top-level X windows by name and read a window's properties through xwininfo and
 * xprop.
 */
#include "launcher_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <thread>

#include "platform/process.hpp"

extern char** environ;

namespace qw::shell::window::testing {

namespace {

// Builds the child's "NAME=value" list from the parent's variables, then applies each override on
// top. The map keeps one entry per name, so an override replaces the parent's value. An empty
// override value sets the variable to empty; it does not remove it.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : overrides) variables[name] = value;
  std::vector<std::string> list;
  for (const auto& [name, value] : variables) list.push_back(name + "=" + value);
  return list;
}

}  // namespace

LauncherProcess::LauncherProcess(const std::map<std::string, std::string>& environment,
                                 const std::filesystem::path& program_path,
                                 const std::filesystem::path& working_folder) {
  int pipe_ends[2];
  int input_ends[2];
  // With O_CLOEXEC, the test's own pipe ends do not reach the child; dup2 gives the child plain
  // copies as stdout and stdin. If either pipe fails, pid_, output_ and input_ all stay -1.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return;
  if (::pipe2(input_ends, O_CLOEXEC) != 0) {
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, input_ends[0], STDIN_FILENO);
  if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  std::vector<std::string> variables = child_environment(environment);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program = program_path.string();
  char* argv[] = {program.data(), nullptr};
  // After a failed spawn, pid_ becomes -1, but the pipes are still kept. No child holds the other
  // ends, so reads reach end of file and writes fail.
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  ::close(input_ends[0]);
  // Closing the child's ends in the parent matters: read() can only see end of file once the child
  // exits if no other copy of the write end is open.
  output_ = pipe_ends[0];
  input_ = input_ends[1];
}

// Only a child that wait_for_exit has not already reaped is killed and waited for.
LauncherProcess::~LauncherProcess() {
  if (pid_ > 0 && !exit_code_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) ::close(output_);
  if (input_ >= 0) ::close(input_);
}

// Waits until the deadline for output, then appends one read of at most 4096 bytes. It returns
// false on timeout, poll error, end of file or read error, which ends the caller's wait. Less than
// 1 ms left counts as expired.
bool LauncherProcess::read_more(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0 || output_ < 0) return false;
  pollfd wanted{output_, POLLIN, 0};
  if (::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) return false;
  char buffer[4096];
  ssize_t n = ::read(output_, buffer, sizeof buffer);
  if (n <= 0) return false;
  buffered_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::optional<nlohmann::json> LauncherProcess::wait_for(const std::string& key, std::chrono::milliseconds limit) {
  auto found = wait_for_any({key}, limit);
  if (!found) return std::nullopt;
  return found->second;
}

std::optional<std::pair<std::string, nlohmann::json>> LauncherProcess::wait_for_any(
    const std::vector<std::string>& keys, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    for (auto end = buffered_.find('\n'); end != std::string::npos; end = buffered_.find('\n')) {
      // With exceptions off, bad JSON yields a discarded value; only objects are queued, so other
      // output is dropped.
      nlohmann::json line = nlohmann::json::parse(buffered_.substr(0, end), nullptr, false);
      buffered_.erase(0, end + 1);
      if (line.is_object()) unclaimed_.push_back(std::move(line));
    }
    // Lines are searched oldest first, and keys in the given order within a line. For example,
    // with queue {"a":1},{"b":2} and keys {"b","a"}, the result is {"a",1}.
    for (auto line = unclaimed_.begin(); line != unclaimed_.end(); ++line) {
      for (const std::string& key : keys) {
        if (!line->contains(key)) continue;
        std::pair<std::string, nlohmann::json> claimed{key, (*line)[key]};
        unclaimed_.erase(line);
        return claimed;
      }
    }
    if (!read_more(deadline)) return std::nullopt;
  }
}

bool LauncherProcess::send_line(const std::string& line) {
  // A program that has ended must fail the write, not end the test program.
  static const bool sigpipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  if (input_ < 0 || !sigpipe_ignored) return false;
  const std::string text = line + "\n";
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::write(input_, text.data() + sent, text.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<int> LauncherProcess::wait_for_exit(std::chrono::milliseconds limit) {
  if (exit_code_) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Death by a signal is reported as 128 plus the signal number, so SIGKILL gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> windows_named(const std::string& name) {
  std::vector<std::string> ids;
  auto run = platform::run_and_capture("xwininfo", {"-root", "-children"});
  if (!run) return ids;
  std::istringstream lines(run->standard_output);
  // The name is matched in quotes so that a longer title does not match: "A" does not match a line
  // naming "A B".
  const std::string quoted = "\"" + name + "\"";
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string id;
    words >> id;
    // The unmapped 10 by 10 leader window GDK makes carries the name too.
    if (id.starts_with("0x") && line.find(quoted) != std::string::npos && line.find(" 10x10+") == std::string::npos) {
      ids.push_back(id);
    }
  }
  return ids;
}

std::string window_properties(const std::string& window_id) {
  auto run = platform::run_and_capture("xprop", {"-id", window_id});
  return run ? run->standard_output : std::string();
}

}  // namespace qw::shell::window::testing
