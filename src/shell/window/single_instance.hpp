// One launcher per user: a lock file held with flock for the life of the
// first instance, and a Unix socket beside it on which the first instance
// hears of every later start. Both live in $XDG_RUNTIME_DIR, else in the
// launcher's data folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace qw::shell::window {

struct SecondStart {
  std::vector<std::string> arguments;
  std::string working_folder;
};

// Called on the main thread for every later start.
using SecondStartCallback = std::function<void(const SecondStart&)>;

class SingleInstance {
 public:
  enum class Role { First, HandedOver };

  // The folder that holds the lock and the socket.
  static Result<std::filesystem::path> default_folder();

  // Becomes the first instance, or hands `start` to the running one. Several
  // starts at the same moment settle on one first instance: the others wait
  // (up to `patience_ms`) until its socket answers.
  static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& folder, const std::string& name,
                                                       const SecondStart& start, Role& role, int patience_ms = 10000);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts listening on the default main context. First instance only.
  void listen(SecondStartCallback callback);

 private:
  SingleInstance(int lock_fd, int socket_fd, std::filesystem::path socket_path);
  void serve_one();

  int lock_fd_;
  int socket_fd_;
  std::filesystem::path socket_path_;
  unsigned watch_ = 0;
  SecondStartCallback callback_;
};

}  // namespace qw::shell::window
