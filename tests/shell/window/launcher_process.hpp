// The real launcher program (window test build) as a child process under the
// test's X display: started with its own data folder, runtime folder and page
// script, its JSON report lines read as they come, its standard input a pipe
// the test writes lines to.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qw::shell::window::testing {

class LauncherProcess {
 public:
  // environment: variables set (or overridden) for the child only; an empty
  // working folder keeps the test's own.
  explicit LauncherProcess(const std::map<std::string, std::string>& environment,
                           const std::filesystem::path& program = QW_LAUNCHER_PROGRAM,
                           const std::filesystem::path& working_folder = {});
  ~LauncherProcess();
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  // The value of the first report line {"<key>": value} not taken yet; lines
  // of other keys stay for later calls.
  std::optional<nlohmann::json> wait_for(const std::string& key,
                                         std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The same for the first line of any of these keys: {key, value}.
  std::optional<std::pair<std::string, nlohmann::json>> wait_for_any(
      const std::vector<std::string>& keys, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // One line (a line feed is added) on the program's standard input.
  bool send_line(const std::string& line);
  // The exit code once it ended, or nullopt when it still runs after the limit
  // (a zero limit looks once).
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));
  pid_t pid() const { return pid_; }

 private:
  bool read_more(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int output_ = -1;
  int input_ = -1;
  std::string buffered_;
  std::deque<nlohmann::json> unclaimed_;
  std::optional<int> exit_code_;
};

// The X window ids of top-level windows with this exact name (xwininfo).
std::vector<std::string> windows_named(const std::string& name);
// xprop's text for the window.
std::string window_properties(const std::string& window_id);

}  // namespace qw::shell::window::testing
