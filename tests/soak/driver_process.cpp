/*
 * Starts the driver with posix_spawn, with its standard input and output wired to two pipes and
 * its standard error appended to a file, then owns the pid and the parent's pipe ends. Lines go in
 * through send and come back through read_line, which buffers partial reads in pending_ and waits
 * on poll until a deadline. The process ends through kill or wait, both of which reap it.
 */
#include "soak/driver_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qw::soak {
namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Result<DriverProcess> DriverProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                                           const std::vector<std::string>& environment,
                                           const std::filesystem::path& standard_error) {
  int to_child[2];
  int from_child[2];
  // O_CLOEXEC keeps these ends out of the child's other descriptors. dup2 onto 0 and 1 gives the
  // child copies without that flag.
  if (::pipe2(to_child, O_CLOEXEC) != 0) return fail(errno_text("pipe"));
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return fail(errno_text("pipe"));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, standard_error.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);

  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_texts = environment;
  auto argv = pointers_to(argv_texts);
  auto envp = pointers_to(env_texts);
  pid_t pid = -1;
  // Because this is posix_spawn and not posix_spawnp, program is used as a path with no PATH
  // search, and the child gets only the given environment.
  int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent then drops the child's pipe ends, so reads on output_ see end of file once the
  // driver has exited.
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (spawned != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    // posix_spawn returns its error number instead of setting errno.
    return fail("posix_spawn " + program + ": " + std::strerror(spawned));
  }
  return DriverProcess(pid, to_child[1], from_child[0]);
}

DriverProcess::DriverProcess(pid_t pid, int input, int output)
    : pid_(pid), input_(input), output_(output), started_at_(Clock::now()) {}

DriverProcess::DriverProcess(DriverProcess&& other) noexcept
    : pid_(other.pid_),
      input_(other.input_),
      output_(other.output_),
      pending_(std::move(other.pending_)),
      output_ended_(other.output_ended_),
      started_at_(other.started_at_) {
  // The moved-from object then holds no process or descriptors, so its destructor neither kills
  // nor closes anything.
  other.pid_ = -1;
  other.input_ = -1;
  other.output_ = -1;
}

DriverProcess::~DriverProcess() {
  if (pid_ > 0) kill();
  close_input();
  if (output_ >= 0) ::close(output_);
}

Status DriverProcess::send(const std::string& line) {
  std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop resumes from done and retries after EINTR.
    ssize_t written = ::write(input_, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(errno_text("write to the driver"));
    done += static_cast<std::size_t>(written);
  }
  return success();
}

void DriverProcess::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

std::optional<std::string> DriverProcess::read_line(Clock::time_point deadline) {
  while (true) {
    // Complete lines already buffered are returned first, even after the deadline or after the
    // output has ended.
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (output_ended_) return std::nullopt;
    auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    // Rounded up, so the wait never ends before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd ready{output_, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char buffer[65536];
    ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // End of file or a read error marks the output ended. The loop still drains any buffered
    // lines, but a final fragment without a line feed is never returned.
    if (got <= 0) {
      output_ended_ = true;
      continue;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

void DriverProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  wait();
}

int DriverProcess::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // A child killed by SIGKILL (9) gives 137. pid_ is cleared before this, so a second wait or kill
  // does nothing.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace qw::soak
