// One launcher per user: a lock file held with flock for the life of the
// first instance, and a Unix socket beside it on which the first instance
// hears of every later start. Both live in a folder no other user may write:
// $XDG_RUNTIME_DIR when it is such a folder, else quenwick-<uid> under the
// temp folder. A start hands over only to a listener of the same user.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/file_handle.hpp"

namespace qw::shell::window {

struct SecondStart {
  std::vector<std::string> arguments;
  std::string working_folder;
};

// Called on the main thread for every later start.
using SecondStartCallback = std::function<void(const SecondStart&)>;

class SingleInstance {
 public:
  // Alone: no safe folder, or another user's socket in it; the launcher runs
  // without hearing of later starts.
  enum class Role { First, HandedOver, Alone };

  // The folder that holds the lock and the socket, or none when no folder
  // that only this user may write can be had.
  static std::optional<std::filesystem::path> default_folder();
  // The same choice from the runtime folder's variable (nullopt: unset) and
  // the folder under which the launcher's own one is made.
  static std::optional<std::filesystem::path> choose_folder(const std::optional<std::string>& runtime_folder,
                                                            const std::filesystem::path& temp_folder);

  // Becomes the first instance, or hands `start` to the running one (Alone,
  // with no instance, when the socket that answers is another user's). Several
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
  SingleInstance(platform::FileHandle lock, platform::FileHandle listener, std::filesystem::path socket_path);
  void serve_one();

  platform::FileHandle lock_;  // declared first: closes after the listener
  platform::FileHandle listener_;
  std::filesystem::path socket_path_;
  unsigned watch_ = 0;
  SecondStartCallback callback_;
};

}  // namespace qw::shell::window
