/*
 * Implements the single-instance handshake over a Unix stream socket. The lock holder binds a
 * listener at a path in a private folder. A later start connects, checks the peer's user id,
 * writes its message, half-closes and waits for a one-byte line-feed acknowledgement. On the
 * listening side, accept checks the caller's user id, read_message collects bytes up to the first
 * line feed, and acknowledge sends that byte back.
 */
#include "platform/instance_channel.hpp"

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system_error.hpp"

namespace qw::platform {
namespace fs = std::filesystem;
namespace {

constexpr char kAcknowledgement = '\n';
constexpr int kDeliveryPatienceMs = 5000;
constexpr int kCallerPatienceMs = 2000;

void set_timeouts(int fd, int milliseconds) {
  timeval timeout{milliseconds / 1000, static_cast<suseconds_t>(milliseconds % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The >= leaves room for the terminating NUL: where sun_path holds 108 bytes, a 107-character
  // path fits and a 108-character one fails.
  if (text.size() >= sizeof address.sun_path) return fail("single-instance socket path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // A failed credential query counts as a stranger, never as a match.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
}

// A real folder (not a link) of this user that no one else may write.
bool only_this_user_writes(const fs::path& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<fs::path> own_private_folder(const fs::path& folder) {
  // The chmod runs only when this call created the folder, since mkdir's mode is cut by the umask;
  // an existing folder is left untouched and must pass the test below.
  if (::mkdir(folder.c_str(), 0700) == 0) ::chmod(folder.c_str(), 0700);  // whatever the umask took away
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 07777) != 0700) {
    return std::nullopt;
  }
  return folder;
}

}  // namespace

fs::path temporary_folder() {
  std::error_code ignored;
  return fs::temp_directory_path(ignored);
}

std::optional<fs::path> private_instance_folder(const std::optional<std::string>& runtime_folder,
                                                const fs::path& temp_folder) {
  if (runtime_folder && !runtime_folder->empty() && only_this_user_writes(*runtime_folder)) {
    return fs::path(*runtime_folder);
  }
  if (temp_folder.empty()) return std::nullopt;
  return own_private_folder(temp_folder / ("quenwick-" + std::to_string(::getuid())));
}

Status check_socket_path(const fs::path& path) {
  auto address = socket_address(path);
  if (!address) return std::move(address).take_error();
  return success();
}

Result<FileHandle> open_instance_lock(const fs::path& path) { return FileHandle::open_unemptied(path, true, 0600); }

// LOCK_NB returns false at once instead of blocking; the flock belongs to the open file, so it
// lasts while the handle stays open and goes when the holder exits.
bool try_lock_instance(const FileHandle& lock) { return ::flock(lock.descriptor(), LOCK_EX | LOCK_NB) == 0; }

Result<FileHandle> listen_for_instances(const fs::path& path) {
  auto address = socket_address(path);
  if (!address) return std::move(address).take_error();
  FileHandle listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.is_open()) return fail(system_error_text(errno));
  const int fd = listener.descriptor();
  ::unlink(path.c_str());
  // A Unix socket file takes its mode from the umask at bind, so 0077 lets only this user connect;
  // the previous mask is restored right after.
  mode_t previous = ::umask(0077);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  ::umask(previous);
  if (bound != 0 || ::listen(fd, 8) != 0) return fail(system_error_text(errno));
  return listener;
}

Delivery deliver_to_instance(const fs::path& path, std::string_view message) {
  auto address = socket_address(path);
  if (!address) return Delivery::NoAnswer;
  FileHandle connection = FileHandle::adopt_socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection.is_open()) return Delivery::NoAnswer;
  const int fd = connection.descriptor();
  set_timeouts(fd, kDeliveryPatienceMs);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return Delivery::NoAnswer;
  if (!peer_is_this_user(fd)) return Delivery::Stranger;
  bool handed = connection.write_all(message).ok();
  if (handed) {
    ::shutdown(fd, SHUT_WR);
    char reply = 0;
    // A timeout after kDeliveryPatienceMs, a closed connection or any other byte fails the
    // handshake.
    handed = ::recv(fd, &reply, 1, 0) == 1 && reply == kAcknowledgement;
  }
  return handed ? Delivery::Taken : Delivery::NoAnswer;
}

std::optional<InstanceCaller> InstanceCaller::accept(const FileHandle& listener) {
  // On the non-blocking listener accept4 fails at once when no start waits; the accepted socket is
  // blocking, so the timeouts below bound its reads.
  FileHandle peer = FileHandle::adopt_socket(::accept4(listener.descriptor(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer.is_open()) return std::nullopt;
  // A stalled peer must not hold the window up for long.
  set_timeouts(peer.descriptor(), kCallerPatienceMs);
  if (!peer_is_this_user(peer.descriptor())) return std::nullopt;
  return InstanceCaller(std::move(peer));
}

std::string InstanceCaller::read_message(std::size_t most_bytes) {
  std::string text;
  char buffer[4096];
  while (text.size() < most_bytes && text.find('\n') == std::string::npos) {
    ssize_t n = ::recv(peer_.descriptor(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // With no line feed, find gives npos and substr keeps the whole text, so a sender that
  // half-closes without one still delivers.
  return text.substr(0, text.find('\n'));
}

// A failed write is ignored here; the sender then sees NoAnswer.
void InstanceCaller::acknowledge() { (void)peer_.write_all(std::string_view(&kAcknowledgement, 1)); }

}  // namespace qw::platform
