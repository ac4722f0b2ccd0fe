// The demo publisher tool as a real process: its address, publishing on a
// command and on SIGUSR1, its end on SIGTERM.
#include <fcntl.h>
#include <poll.h>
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

extern char** environ;

namespace qw::testing {
namespace {

using namespace std::chrono_literals;

// The tool with a pipe to its standard input and one from its standard output.
class PublisherTool {
 public:
  explicit PublisherTool(const std::string& folder) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::string program = QW_DEMO_PUBLISHER;
    std::vector<std::string> args = {program, "--folder", folder, "--port", "0"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
  }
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
  void send(const std::string& text) const {
    ASSERT_EQ(::write(input_, text.data(), text.size()), ssize_t(text.size()));
  }

  // The next output line that contains the text, within 30 s.
  std::optional<std::string> line_with(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (true) {
      for (auto end = buffered_.find('\n'); end != std::string::npos; end = buffered_.find('\n')) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        if (line.find(text) != std::string::npos) return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd watched{output_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t got = ::read(output_, chunk, sizeof(chunk));
      if (got <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  std::optional<int> wait_for_exit() {
    for (int i = 0; i < 300 && !exit_code_; ++i) {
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
  std::string buffered_;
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
  auto serving = tool.line_with("manifest at ");
  ASSERT_TRUE(serving);
  std::smatch address;
  ASSERT_TRUE(std::regex_search(*serving, address, std::regex("http://\\S+/manifest\\.json"))) << *serving;
  const std::string url = address.str();
  EXPECT_TRUE(tool.line_with("published 0.1.0 by full package"));
  EXPECT_EQ(served_version(url), "0.1.0");

  tool.send("next\n");
  EXPECT_TRUE(tool.line_with("published 0.2.0 by patch from 0.1.0"));
  EXPECT_EQ(served_version(url), "0.2.0");
  ::kill(tool.pid(), SIGUSR1);
  EXPECT_TRUE(tool.line_with("published 0.3.0 by per-file"));
  tool.send("next full\nnonsense\n");
  EXPECT_TRUE(tool.line_with("published 0.4.0 by full package"));
  EXPECT_TRUE(tool.line_with("commands: next"));
  EXPECT_EQ(served_version(url), "0.4.0");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "releases/0.3.0/files/QuenwickStandalone.swf"));

  ::kill(tool.pid(), SIGTERM);
  EXPECT_EQ(tool.wait_for_exit(), 0);
}

}  // namespace
}  // namespace qw::testing
