// The real launcher program (window test build) as a child process under the
// test's X display: started with its own data folder, runtime folder and page
// script, its JSON report lines read as they come.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qw::shell::window::testing {

class LauncherProcess {
 public:
  // environment: variables set (or overridden) for the child only.
  explicit LauncherProcess(const std::map<std::string, std::string>& environment);
  ~LauncherProcess();
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  // The value of the next report line {"<key>": value}, skipping other keys.
  std::optional<nlohmann::json> wait_for(const std::string& key,
                                         std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The exit code once it ended, or nullopt when it still runs after the limit.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));
  pid_t pid() const { return pid_; }

 private:
  bool read_more(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffered_;
  std::optional<int> exit_code_;
};

// The X window ids of top-level windows with this exact name (xwininfo).
std::vector<std::string> windows_named(const std::string& name);
// xprop's text for the window.
std::string window_properties(const std::string& window_id);

}  // namespace qw::shell::window::testing
