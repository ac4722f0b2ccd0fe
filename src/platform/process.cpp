#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "platform/system_error.hpp"

extern char** environ;

namespace qw::platform {
namespace {

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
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

// Reads both pipes until both are closed, so neither child stream can fill up and block.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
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
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

Result<CapturedRun> run_and_capture(const std::string& program, const std::vector<std::string>& arguments) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(last_system_error_text());
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    std::string text = last_system_error_text();
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return fail(std::move(text));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  auto argv = argv_of(program, arguments);
  pid_t pid = 0;
  int code = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (code != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return spawn_error(code);
  }

  CapturedRun run;
  drain(out_pipe[0], err_pipe[0], run.standard_output, run.standard_error);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  run.exit_code = wait_for(pid);
  return run;
}

Result<pid_t> start_detached(const std::string& program, const std::vector<std::string>& arguments,
                             const DetachedOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.working_folder) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_folder->c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  short flags = 0;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  if (options.own_process_group && !options.new_session) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);

  auto argv = argv_of(program, arguments);
  pid_t pid = 0;
  int code = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (code != 0) {
    // A failed change into the working folder also comes back as ENOENT: name the folder's fault.
    if (options.working_folder && code == ENOENT) {
      struct stat info {};
      if (::stat(options.working_folder->c_str(), &info) != 0) return fail(last_system_error_text());
      if (!S_ISDIR(info.st_mode)) return fail(system_error_text(ENOTDIR));
    }
    return spawn_error(code);
  }

  // Reap the child whenever it ends so it never lingers as a zombie.
  std::thread([pid] { wait_for(pid); }).detach();
  return pid;
}

}  // namespace qw::platform
