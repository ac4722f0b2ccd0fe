// The headless driver as a child process the soak can talk to and kill: its
// standard input and output are pipes, its environment is given whole, its
// standard error goes to a file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace qw::soak {

using Clock = std::chrono::steady_clock;

class DriverProcess {
 public:
  static Result<DriverProcess> start(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment,
                                     const std::filesystem::path& standard_error);
  DriverProcess(DriverProcess&& other) noexcept;
  DriverProcess& operator=(DriverProcess&&) = delete;
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;
  // Kills and reaps a driver still running.
  ~DriverProcess();

  Status send(const std::string& line);
  void close_input();
  // The next output line without its line feed; nullopt at the deadline or once
  // the output has ended.
  std::optional<std::string> read_line(Clock::time_point deadline);
  bool output_ended() const { return output_ended_ && pending_.find('\n') == std::string::npos; }
  // SIGKILL, then reaped.
  void kill();
  // Waits for the end; the exit code, or 128 + the signal's number.
  int wait();
  Clock::time_point started_at() const { return started_at_; }

 private:
  DriverProcess(pid_t pid, int input, int output);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
  bool output_ended_ = false;
  Clock::time_point started_at_;
};

}  // namespace qw::soak
