/*
 * Runs a function in a forked child and carries the text it returns back to the parent through a
 * pipe. run_in_child makes the pipe and forks. The child may take a mount namespace of its own and
 * switch user before it runs the body. The parent reads the pipe against a deadline, kills the
 * child once that passes, always reaps it, and treats any exit other than 0 as a failure, quoting
 * whatever was reported. Exit codes 4, 3 and 5 mark a failed mount namespace, a failed user switch
 * and a thrown exception.
 */
#include "support/forked_call.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "platform/file_handle.hpp"

namespace qw::testing {
namespace {

bool become(uid_t user) {
  // The group id is taken equal to the user id, so kOtherUser gives 65534 for both.
  const auto group = static_cast<gid_t>(user);
  // Supplementary groups and the group are set before setuid, because once a process is no longer
  // root it cannot change them.
  return ::setgroups(0, nullptr) == 0 && ::setgid(group) == 0 && ::setuid(user) == 0;
}

// Mounts made in the child then reach no other namespace, and none made outside reach it.
bool own_mounts() {
  // Making every mount under / private, recursively, is what stops the copied mounts from sharing
  // events with the namespace they were copied from.
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

[[noreturn]] void run_child(const std::function<std::string()>& body, const ForkedCallOptions& options,
                            platform::FileHandle report) {
  if (options.own_mount_namespace && !own_mounts()) {
    (void)report.write_all("no mount namespace of its own: " + std::string(std::strerror(errno)));
    ::_exit(4);
  }
  // This path writes no report, so the parent sees exit 3 with an empty text.
  if (options.as_user && !become(*options.as_user)) ::_exit(3);
  // Only the report may cross back: the child's own ends are never run, nor,
  // after an exception, the rest of the test program.
  std::string text;
  try {
    text = body();
  } catch (const std::exception& thrown) {
    (void)report.write_all(std::string("the call threw: ") + thrown.what());
    ::_exit(5);
  }
  (void)report.write_all(text);
  (void)report.close();
  ::_exit(0);
}

// The report until the child closes it, or nothing once the deadline passes.
std::optional<std::string> read_report(platform::FileHandle& report, std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::string text;
  char buffer[4096];
  for (;;) {
    // The time left is worked out again on every round, so several reads and EINTR retries
    // together still stay within the one deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd waiting{report.descriptor(), POLLIN, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    auto n = report.read_some(buffer);
    // A read error or end of file (the child closed its end or exited) ends the report with the
    // text read so far.
    if (!n || *n == 0) return text;
    text.append(buffer, *n);
  }
}

}  // namespace

Result<std::string> run_in_child(const std::function<std::string()>& body, const ForkedCallOptions& options) {
  int ends[2];
  // O_CLOEXEC keeps both ends out of any program that the body starts with exec.
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail("no pipe for the child's report");
  platform::FileHandle report(ends[0]);
  platform::FileHandle child_end(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) return fail("fork failed");
  // The child drops its copy of the read end and keeps only the write end for its report.
  if (child == 0) {
    (void)report.close();
    run_child(body, options, std::move(child_end));
  }
  (void)child_end.close();
  std::optional<std::string> text = read_report(report, options.deadline);
  // The child is killed only on timeout, and it is reaped below in both cases so that no zombie is
  // left.
  if (!text) ::kill(child, SIGKILL);
  int status = 0;
  // waitpid is retried while a signal interrupts it.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!text) return fail("the call was still running after " + std::to_string(options.deadline.count()) + " s");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail("the child ended with status " + std::to_string(status) + " after reporting: " + *text);
  }
  return std::move(*text);
}

}  // namespace qw::testing
