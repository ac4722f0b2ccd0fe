#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/ascii.hpp"
#include "base/text.hpp"
#include "platform/file_handle.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"

extern char** environ;

namespace qw::platform {

// What the reaper and the group's end share about one started child.
struct ProcessWatch {
  pid_t pid = 0;
  FileHandle pidfd;  // empty when the kernel gave none; the child's id then stands in
  std::mutex lock;
  std::condition_variable reaped_changed;
  bool reaped = false;
};

namespace {

// A C string ends at its first NUL, so the child would run a shorter text
// than the one asked for: such a start is refused before anything runs.
Status refuse_nul_in_start(const std::string& program, const std::vector<std::string>& arguments,
                           const std::optional<std::filesystem::path>& working_folder = std::nullopt) {
  using base::holds_nul;
  if (holds_nul(program)) return fail("program path contains a NUL character");
  for (const auto& argument : arguments) {
    if (holds_nul(argument)) return fail("argument contains a NUL character");
  }
  if (working_folder && holds_nul(working_folder->native())) return fail("working folder contains a NUL character");
  return success();
}

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Only 0, 1 and 2 reach a child: the launcher's sockets and partial
// downloads must not live on in a game or a folder opener, whoever opened them.
// A child starts with no signal blocked, whatever the starting thread blocks
// (the headless driver's threads block the termination signals for their watch).
short unblock_every_signal(posix_spawnattr_t& attributes) {
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  return POSIX_SPAWN_SETSIGMASK;
}

int close_inherited_descriptors(posix_spawn_file_actions_t& actions) {
  return posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
}

Error spawn_error(int code) {
  if (code == ENOENT) return fail(std::string(kProgramNotFoundText));
  return fail(system_error_text(code));
}

int exit_code_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exit_code_of(status);
}

struct Pipe {
  FileHandle read_end;
  FileHandle write_end;
};

Result<Pipe> open_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(last_system_error_text());
  return Pipe{FileHandle(ends[0]), FileHandle(ends[1])};
}

// Reads both pipes until both are closed, so neither child stream can fill up
// and block. Takes the read ends, so both are closed before the child is waited for.
void drain(FileHandle out_end, FileHandle err_end, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{pollfd{out_end.descriptor(), POLLIN, 0}, pollfd{err_end.descriptor(), POLLIN, 0}};
  FileHandle* ends[2] = {&out_end, &err_end};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[8192];
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      auto n = ends[i]->read_some(buffer);
      if (n && *n > 0) {
        sinks[i]->append(buffer, *n);
      } else {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// Through syscall(): glibc 2.36 declares its wrappers without C linkage for C++.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int send_signal_by_pidfd(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

int wait_on(const ProcessWatch& watch, int options) {
  siginfo_t info{};
  for (;;) {
    int result = watch.pidfd.is_open() ? ::waitid(P_PIDFD, static_cast<id_t>(watch.pidfd.descriptor()), &info, options)
                                       : ::waitid(P_PID, static_cast<id_t>(watch.pid), &info, options);
    if (result == 0 || errno != EINTR) return result;
  }
}

// Waits for the child's end without reaping it, then reaps it under the lock,
// so whoever holds the lock knows the child's id is still the child's.
void reap_when_ended(const std::shared_ptr<ProcessWatch>& watch) {
  wait_on(*watch, WEXITED | WNOWAIT);
  std::lock_guard lock(watch->lock);
  wait_on(*watch, WEXITED);
  watch->reaped = true;
  watch->pidfd = FileHandle();
  watch->reaped_changed.notify_all();
}

// Whether any process that has not ended (zombies do not count) belongs to the group.
bool process_group_has_live_members(ProcessId group) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (!found) {
    dirent* entry = ::readdir(proc);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name.empty() || !base::is_ascii_digit(name.front())) continue;
    auto stat = read_file_bytes(std::filesystem::path("/proc") / std::string(name) / "stat");
    if (!stat) continue;
    // "<pid> (<name>) <state> <ppid> <pgrp> ...": the name may hold blanks and parentheses.
    auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) continue;
    char state = (*stat)[close + 2];
    std::string_view rest = std::string_view(*stat).substr(close + 3);
    auto ppid_end = rest.find(' ', 1);
    if (ppid_end == std::string_view::npos) continue;
    std::string_view pgrp_text = rest.substr(ppid_end + 1);
    pid_t pgrp = 0;
    if (std::from_chars(pgrp_text.data(), pgrp_text.data() + pgrp_text.size(), pgrp).ec != std::errc()) continue;
    found = pgrp == group && state != 'Z' && state != 'X';
  }
  ::closedir(proc);
  return found;
}

}  // namespace

Result<CapturedRun> run_and_capture(const std::string& program, const std::vector<std::string>& arguments) {
  if (auto whole = refuse_nul_in_start(program, arguments); !whole) return std::move(whole).take_error();
  auto out_pipe = open_pipe();
  if (!out_pipe) return std::move(out_pipe).take_error();
  auto err_pipe = open_pipe();
  if (!err_pipe) return std::move(err_pipe).take_error();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe->write_end.descriptor(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe->write_end.descriptor(), 2);
  int code = close_inherited_descriptors(actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, unblock_every_signal(attributes));

  auto argv = argv_of(program, arguments);
  pid_t pid = 0;
  if (code == 0) code = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // Only the child's copies may hold the write ends open, or the reads never end.
  out_pipe->write_end = FileHandle();
  err_pipe->write_end = FileHandle();
  if (code != 0) return spawn_error(code);

  CapturedRun run;
  drain(std::move(out_pipe->read_end), std::move(err_pipe->read_end), run.standard_output, run.standard_error);
  run.exit_code = wait_for(pid);
  return run;
}

namespace {

// A working folder the child could not change into, with the system's text for it.
Status check_working_folder(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return success();
  struct stat info {};
  if (::stat(folder->c_str(), &info) != 0) return fail(last_system_error_text());
  if (!S_ISDIR(info.st_mode)) return fail(system_error_text(ENOTDIR));
  return success();
}

// The execute bits the read bits allow; the mode before when it changed.
Result<std::optional<mode_t>> add_execute_bits_where_readable(const std::filesystem::path& program) {
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0) return fail(last_system_error_text());
  if ((info.st_mode & 0111) != 0) return std::optional<mode_t>();
  const mode_t before = info.st_mode & 07777;
  if (::chmod(program.c_str(), before | ((info.st_mode & 0444) >> 2)) != 0) return fail(last_system_error_text());
  return std::optional<mode_t>(before);
}

}  // namespace

Result<TrackedProcess> start_tracked(const std::string& program, const std::vector<std::string>& arguments,
                                     const DetachedOptions& options) {
  // Everything that can refuse the start is looked at before anything changes.
  if (auto whole = refuse_nul_in_start(program, arguments, options.working_folder); !whole)
    return std::move(whole).take_error();
  if (auto folder = check_working_folder(options.working_folder); !folder) return std::move(folder).take_error();
  std::optional<mode_t> mode_before;
  if (options.make_runnable) {
    auto made = add_execute_bits_where_readable(program);
    if (!made) return std::move(made).take_error();
    mode_before = *made;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.working_folder) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_folder->c_str());
  }
  int code = close_inherited_descriptors(actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  short flags = unblock_every_signal(attributes);
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  if (options.own_process_group && !options.new_session) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);

  auto argv = argv_of(program, arguments);
  pid_t pid = 0;
  if (code == 0) code = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (code != 0) {
    if (mode_before) ::chmod(program.c_str(), *mode_before);
    // A failed change into the working folder also comes back as ENOENT: name the folder's fault.
    if (options.working_folder && code == ENOENT) {
      struct stat info {};
      if (::stat(options.working_folder->c_str(), &info) != 0) return fail(last_system_error_text());
      if (!S_ISDIR(info.st_mode)) return fail(system_error_text(ENOTDIR));
    }
    return spawn_error(code);
  }

  // Nothing has reaped the child yet, so this handle is certainly the child's.
  auto watch = std::make_shared<ProcessWatch>();
  watch->pid = pid;
  watch->pidfd = FileHandle(open_pidfd(pid));
  std::thread(reap_when_ended, watch).detach();
  return TrackedProcess(std::move(watch));
}

Result<ProcessId> start_detached(const std::string& program, const std::vector<std::string>& arguments,
                                 const DetachedOptions& options) {
  auto started = start_tracked(program, arguments, options);
  if (!started) return std::move(started).take_error();
  return started->pid();
}

Status allow_execution_where_readable(const std::filesystem::path& program) {
  auto made = add_execute_bits_where_readable(program);
  if (!made) return std::move(made).take_error();
  return success();
}

ProcessId TrackedProcess::pid() const { return watch_->pid; }

bool TrackedProcess::ended() const {
  std::lock_guard lock(watch_->lock);
  return watch_->reaped;
}

bool TrackedProcess::end_group_and_wait(std::chrono::milliseconds patience) const {
  auto deadline = std::chrono::steady_clock::now() + patience;
  std::unique_lock lock(watch_->lock);
  if (watch_->reaped) return false;
  // The leader is alive or a zombie that only our reaper can clear, so its id
  // and its group id are still the ones we started.
  ::kill(-watch_->pid, SIGKILL);
  if (watch_->pidfd.is_open()) {
    send_signal_by_pidfd(watch_->pidfd.descriptor(), SIGKILL);
  } else {
    ::kill(watch_->pid, SIGKILL);
  }
  watch_->reaped_changed.wait_until(lock, deadline, [this] { return watch_->reaped; });
  lock.unlock();
  while (process_group_has_live_members(watch_->pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qw::platform
