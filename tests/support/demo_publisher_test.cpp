// The demo publisher tool as a real process: its address, publishing on a
// command and on SIGUSR1, its end on SIGTERM, and serving on as a background
// job of a terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.hpp"

// environ is handed to posix_spawn so the tool runs with the test's own environment.
extern char** environ;

namespace qw::testing {
namespace {

using namespace std::chrono_literals;

// The tool with a pipe to its standard input and one from its standard output.
class PublisherTool {
 public:
  // Spawns the tool with --port 0, so it picks a free port, with its stdin fed by one pipe and its
  // stdout written to another. If a pipe cannot be made, the constructor returns with pid_ still
  // -1. If the spawn fails, pid_ is set back to -1. In both cases started() is false.
  explicit PublisherTool(const std::string& folder, const std::vector<std::string>& options = {}) {
    int input[2], output[2];
    // O_CLOEXEC keeps the test's pipe ends out of the spawned process. The dup2 actions still give
    // it copies on 0 and 1, because dup2 does not carry that flag over.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::string program = QW_DEMO_PUBLISHER;
    // Extra options follow these, so a test can add flags such as --rate or --address-file.
    std::vector<std::string> args = {program, "--folder", folder, "--port", "0"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // arg.data() yields non-const char* into args, which lives until after the spawn call.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    // The child's ends were closed just above, so the parent keeps only these two. Closing input_
    // then gives the tool end of input, and the tool's exit gives read() end of file here.
    input_ = input[1];
    output_ = output[0];
  }
  // A tool that wait_for_exit already reaped is neither killed nor waited for, since its pid may
  // belong to another process by then.
  ~PublisherTool() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // A short or failed write fails the test. Being an ASSERT, it returns only from send, not from
  // the test body.
  void send(const std::string& text) const {
    ASSERT_EQ(::write(input_, text.data(), text.size()), ssize_t(text.size()));
  }

  // The next output line that contains the text, within 30 s.
  std::optional<std::string> line_with(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (true) {
      // Every complete line is taken off the buffer, matching or not, so lines passed over are
      // gone for later calls. A partial last line stays until more bytes arrive.
      for (auto end = buffered_.find('\n'); end != std::string::npos; end = buffered_.find('\n')) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        if (line.find(text) != std::string::npos) return line;
      }
      // The time left is recomputed each round, so the 30 s bound covers all the reads together
      // rather than each poll.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd watched{output_, POLLIN, 0};
      // A spent deadline, a poll timeout or a poll error ends the search with nullopt.
      if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t got = ::read(output_, chunk, sizeof(chunk));
      // End of file, as when the tool has exited, or a read error also gives nullopt. Bytes of an
      // unfinished line stay buffered.
      if (got <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Checks waitpid without blocking up to 600 times, 50 ms apart, so about 30 s in all. A process
  // ended by a signal is recorded as -1. Once a code is known, later calls return it at once.
  std::optional<int> wait_for_exit() {
    for (int i = 0; i < 600 && !exit_code_; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (!exit_code_) std::this_thread::sleep_for(50ms);
    }
    return exit_code_;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  // Bytes read past the last complete line, kept for the next line_with call.
  std::string buffered_;
  // Set once the child is reaped; the destructor then leaves the pid alone.
  std::optional<int> exit_code_;
};

std::string served_version(const std::string& manifest_url) {
  std::smatch parts;
  if (!std::regex_match(manifest_url, parts, std::regex("(http://127\\.0\\.0\\.1:[0-9]+)(/.*)"))) return "bad address";
  httplib::Client client(parts[1].str());
  auto response = client.Get(parts[2].str().c_str());
  if (!response || response->status != 200) return "no answer";
  return nlohmann::json::parse(response->body).at("version").get<std::string>();
}

TEST(DemoPublisherTool, PrintsItsAddressPublishesOnNextAndOnSigusr1AndEndsOnSigterm) {
  TempFolder folder;
  PublisherTool tool(folder.path().string());
  ASSERT_TRUE(tool.started());
  // line_with drops the lines it passes, so the waits in this test must follow the order in which
  // the tool prints.
  auto serving = tool.line_with("manifest at ");
  ASSERT_TRUE(serving);
  std::smatch address;
  ASSERT_TRUE(std::regex_search(*serving, address, std::regex("http://\\S+/manifest\\.json"))) << *serving;
  const std::string url = address.str();
  EXPECT_TRUE(tool.line_with("published 0.1.0 by full package"));
  EXPECT_EQ(served_version(url), "0.1.0");

  // Each trigger below is checked by the line the tool prints and then by the version now served
  // at the same address.
  tool.send("next\n");
  EXPECT_TRUE(tool.line_with("published 0.2.0 by patch from 0.1.0"));
  EXPECT_EQ(served_version(url), "0.2.0");
  ::kill(tool.pid(), SIGUSR1);
  // SIGUSR1 publishes as well, here on the per-file road. The file checked below under
  // releases/0.3.0/files is written by this release.
  EXPECT_TRUE(tool.line_with("published 0.3.0 by per-file"));
  // Two commands in one write: "next full" gives 0.4.0 as a full package, and the unknown word is
  // answered with the command list, printed after the 0.4.0 line.
  tool.send("next full\nnonsense\n");
  EXPECT_TRUE(tool.line_with("published 0.4.0 by full package"));
  EXPECT_TRUE(tool.line_with("commands: next"));
  EXPECT_EQ(served_version(url), "0.4.0");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "releases/0.3.0/files/QuenwickStandalone.swf"));

  ::kill(tool.pid(), SIGTERM);
  // SIGTERM is a clean end, so the exit code must be 0.
  EXPECT_EQ(tool.wait_for_exit(), 0);
}

TEST(DemoPublisherTool, WritesItsAddressToTheFileItIsGivenOnceItServes) {
  TempFolder folder;
  const auto address_file = folder / "address";
  // The tool's folder is the releases subfolder, so the address file lies outside it. The file is
  // read only after the prompt line, so it must be complete by then, ending in a newline.
  PublisherTool tool((folder / "releases").string(), {"--address-file", address_file.string()});
  ASSERT_TRUE(tool.started());
  auto serving = tool.line_with("to publish the next release");
  ASSERT_TRUE(serving);
  std::string address = read_file(address_file);
  ASSERT_FALSE(address.empty());
  EXPECT_EQ(address.back(), '\n');
  address.pop_back();
  EXPECT_EQ(served_version(address), "0.1.0");
  ::kill(tool.pid(), SIGTERM);
  EXPECT_EQ(tool.wait_for_exit(), 0);
}

// Each bad option set must make the tool exit on its own with code 2. The last set is --rate with
// no value.
TEST(DemoPublisherTool, RefusesARateOrSizeItCannotRead) {
  const std::vector<std::vector<std::string>> refused = {
      {"--rate", "fast"},
      {"--rate", "2GiB/s"},
      {"--rate", "-1"},
      {"--rate", ""},
      {"--rate", "MiB/s"},
      {"--changing-data", "8MiB/s"},
      {"--changing-data", "1.5MiB"},
      {"--rate", "99999999999999999MiB/s"},
      {"--rate"},
  };
  for (const auto& options : refused) {
    // The trace shows the last word of each case, which is an empty string for the --rate "" case.
    SCOPED_TRACE(options.back());
    TempFolder folder;
    PublisherTool tool(folder.path().string(), options);
    ASSERT_TRUE(tool.started());
    EXPECT_EQ(tool.wait_for_exit(), 2);
  }
}

// The hand-typed "qw_demo_publisher ... &" of an interactive shell: a job in a
// process group of its own that is not the terminal's foreground group, its
// standard input that terminal. Reading what is typed there next would stop
// the job for good, and with it every answer to the launcher.
TEST(DemoPublisherTool, AsABackgroundJobOfItsTerminalItKeepsServing) {
  TempFolder folder;
  // Only the tool's stdout goes through this pipe; its stdin stays the pseudo-terminal.
  int output[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  const std::string program = QW_DEMO_PUBLISHER, releases = (folder / "releases").string();
  int terminal = -1;
  // The child becomes a session leader whose controlling terminal is the new pty, and whose group
  // is the foreground one. terminal is the master side, which the test types into.
  pid_t session = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(session, 0);
  if (session == 0) {
    // The session leader holds the terminal's foreground group; the job gets a group of its own.
    pid_t job = ::fork();
    // In the job: give it its own group, put stdout on the pipe and exec the tool. Exit code 127
    // marks a failed exec.
    if (job == 0) {
      ::setpgid(0, 0);
      ::dup2(output[1], STDOUT_FILENO);
      ::execl(program.c_str(), program.c_str(), "--folder", releases.c_str(), "--port", "0", nullptr);
      ::_exit(127);
    }
    ::setpgid(job, job);
    // setpgid runs in both parent and child, so the group exists whichever process runs first.
    // WUNTRACED makes waitpid return when the job is stopped, not only when it ends.
    int status = 0;
    ::waitpid(job, &status, WUNTRACED);
    // A stopped job is ended, so the test sees it gone instead of waiting for it.
    if (WIFSTOPPED(status)) ::kill(job, SIGKILL);
    ::_exit(WIFSTOPPED(status) ? 3 : 0);
  }
  ::close(output[1]);
  // Unlike PublisherTool::line_with, this keeps all output in seen and returns it up to the end of
  // the matching line. Later regex searches therefore see every line.
  std::string seen;
  auto line_with = [&](const std::string& text) -> std::optional<std::string> {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto at = seen.find(text); at != std::string::npos) {
        auto end = seen.find('\n', at);
        if (end != std::string::npos) return seen.substr(0, end);
      }
      pollfd watched{output[0], POLLIN, 0};
      // Polling at most 200 ms at a time keeps the deadline checked; a timeout just loops.
      if (::poll(&watched, 1, 200) > 0) {
        char chunk[4096];
        ssize_t got = ::read(output[0], chunk, sizeof(chunk));
        if (got <= 0) return std::nullopt;
        seen.append(chunk, static_cast<std::size_t>(got));
      }
    }
    return std::nullopt;
  };
  ASSERT_TRUE(line_with("to publish the next release")) << seen;
  // A line typed (or pasted) into the terminal: the job sees input waiting and reads.
  ASSERT_EQ(::write(terminal, "next\n", 5), 5);
  // The tool must say that its input cannot be read and keep running, rather than being stopped by
  // the read.
  auto cannot_read = line_with("standard input cannot be read");
  EXPECT_TRUE(cannot_read) << seen;
  std::smatch address, job;
  EXPECT_TRUE(std::regex_search(seen, address, std::regex("http://\\S+/manifest\\.json"))) << seen;
  // The job is a grandchild of the test, so its pid is taken from the printed kill -USR1 hint.
  ASSERT_TRUE(std::regex_search(seen, job, std::regex("kill -USR1 ([0-9]+)"))) << seen;
  // The address search above is only an EXPECT; when it fails, address is empty and the fetch is
  // skipped.
  if (!address.empty()) {
    EXPECT_EQ(served_version(address.str()), "0.1.0");
  }
  const pid_t publisher = static_cast<pid_t>(std::stol(job[1]));
  ::kill(publisher, SIGUSR1);
  // Signals still publish after stdin is given up; SIGUSR1 gives 0.2.0 as a patch.
  EXPECT_TRUE(line_with("published 0.2.0 by patch")) << seen;

  ::kill(publisher, SIGTERM);
  // Ending the tool lets the session leader return. Its exit code 3 means the job had been
  // stopped, while 0 means it ran to its end.
  int status = 0;
  ASSERT_EQ(::waitpid(session, &status, 0), session);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the job was stopped";
  ::close(output[0]);
  ::close(terminal);
}

}  // namespace
}  // namespace qw::testing
