// The operating system's side of one launcher per user: a lock file that the
// first instance holds for its life, a local socket beside it on which later
// starts hand over their arguments, and a folder for both that no other user
// may write. Only a peer of this user is ever answered or told anything.
// No state; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "platform/file_handle.hpp"

namespace qw::platform {

// The system's folder for temporary files; empty when it cannot be had.
std::filesystem::path temporary_folder();

// `runtime_folder` when it is a real folder (not a link) of this user that no
// one else may write; else "quenwick-<user id>" below `temp_folder`, made
// 0700 when missing and taken only when it is a real folder of this user with
// exactly that mode, since anyone may have made the name first; else none.
std::optional<std::filesystem::path> private_instance_folder(const std::optional<std::string>& runtime_folder,
                                                             const std::filesystem::path& temp_folder);

// A socket path the system can take: fails with "single-instance socket path
// is too long: <path>" for one it cannot.
Status check_socket_path(const std::filesystem::path& path);

// The lock file, created 0600 when missing, never emptied.
Result<FileHandle> open_instance_lock(const std::filesystem::path& path);

// Takes the lock without waiting; false while another process holds it.
bool try_lock_instance(const FileHandle& lock);

// A non-blocking socket listening at the path, for this user only. Whoever
// holds the lock calls it: a socket file left at the path is an instance's
// that is gone, and is removed first. Fails with the system error text.
Result<FileHandle> listen_for_instances(const std::filesystem::path& path);

enum class Delivery {
  Taken,     // the listener acknowledged the message
  NoAnswer,  // nothing listens yet, or no acknowledgement within 5 s
  Stranger,  // another user's listener: it was told nothing
};

// Sends the message (one line) to the listener at the path and waits for its
// acknowledgement.
Delivery deliver_to_instance(const std::filesystem::path& path, std::string_view message);

// The next later start waiting on the listener, when it is this user's.
class InstanceCaller {
 public:
  // Nothing when no start waits or the peer is another user's.
  static std::optional<InstanceCaller> accept(const FileHandle& listener);
  // What the start sent up to its first line feed, at most `most_bytes`,
  // waited for up to 2 s.
  std::string read_message(std::size_t most_bytes);
  // Tells the start its message was taken.
  void acknowledge();

 private:
  explicit InstanceCaller(FileHandle peer) : peer_(std::move(peer)) {}
  FileHandle peer_;
};

}  // namespace qw::platform
