#include "shell/window/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/environment.hpp"
#include "platform/file_handle.hpp"
#include "platform/system_error.hpp"

namespace qw::shell::window {

namespace fs = std::filesystem;
using platform::FileHandle;

namespace {

constexpr std::size_t kMaxMessage = std::size_t{64} * 1024;
constexpr char kAcknowledgement = '\n';

void set_receive_timeout(int fd, int milliseconds) {
  timeval timeout{milliseconds / 1000, static_cast<suseconds_t>(milliseconds % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return fail("single-instance socket path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
}

enum class HandOver { Taken, NoAnswer, Stranger };

// The start's arguments go only to a listener of this user.
HandOver hand_over(const sockaddr_un& address, const SecondStart& start) {
  FileHandle connection = FileHandle::adopt_socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection.is_open()) return HandOver::NoAnswer;
  const int fd = connection.descriptor();
  set_receive_timeout(fd, 5000);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return HandOver::NoAnswer;
  if (!peer_is_this_user(fd)) return HandOver::Stranger;
  nlohmann::json message{{"arguments", start.arguments}, {"workingFolder", start.working_folder}};
  bool handed =
      connection.write_all(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n").ok();
  if (handed) {
    ::shutdown(fd, SHUT_WR);
    char reply = 0;
    handed = ::recv(fd, &reply, 1, 0) == 1 && reply == kAcknowledgement;
  }
  return handed ? HandOver::Taken : HandOver::NoAnswer;
}

Result<FileHandle> bind_listener(const sockaddr_un& address, const fs::path& path) {
  FileHandle listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.is_open()) return fail(platform::system_error_text(errno));
  const int fd = listener.descriptor();
  // The lock is ours, so a socket file left here belongs to an instance that is gone.
  ::unlink(path.c_str());
  mode_t previous = ::umask(0077);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::umask(previous);
  if (bound != 0 || ::listen(fd, 8) != 0) return fail(platform::system_error_text(errno));
  return listener;
}

std::optional<SecondStart> read_start(int fd) {
  std::string text;
  char buffer[4096];
  while (text.size() < kMaxMessage && text.find('\n') == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  nlohmann::json message = nlohmann::json::parse(text.substr(0, text.find('\n')), nullptr, false);
  if (!message.is_object()) return std::nullopt;
  SecondStart start;
  if (auto it = message.find("arguments"); it != message.end() && it->is_array()) {
    for (const auto& argument : *it) {
      if (argument.is_string()) start.arguments.push_back(argument.get<std::string>());
    }
  }
  if (auto it = message.find("workingFolder"); it != message.end() && it->is_string()) {
    start.working_folder = it->get<std::string>();
  }
  return start;
}

// A real folder (not a link) of this user that no one else may write.
bool only_this_user_writes(const fs::path& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Made 0700 when missing; used only when it is a real folder of this user with
// exactly that mode, since anyone may have made the name first.
std::optional<fs::path> own_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) ::chmod(folder.c_str(), 0700);  // whatever the umask took away
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 07777) != 0700) {
    return std::nullopt;
  }
  return folder;
}

}  // namespace

std::optional<fs::path> SingleInstance::default_folder() {
  std::error_code ignored;
  return choose_folder(platform::environment_variable("XDG_RUNTIME_DIR"), fs::temp_directory_path(ignored));
}

std::optional<fs::path> SingleInstance::choose_folder(const std::optional<std::string>& runtime_folder,
                                                      const fs::path& temp_folder) {
  if (runtime_folder && !runtime_folder->empty() && only_this_user_writes(*runtime_folder)) {
    return fs::path(*runtime_folder);
  }
  if (temp_folder.empty()) return std::nullopt;
  return own_private_folder(temp_folder / ("quenwick-" + std::to_string(::getuid())));
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const fs::path& folder, const std::string& name,
                                                              const SecondStart& start, Role& role, int patience_ms) {
  const fs::path lock_path = folder / (name + ".lock");
  const fs::path socket_path = folder / (name + ".socket");
  Result<sockaddr_un> address = socket_address(socket_path);
  if (!address) return std::move(address).take_error();
  auto opened = FileHandle::open_unemptied(lock_path, true, 0600);
  if (!opened) return std::move(opened).take_error();
  FileHandle lock = std::move(*opened);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  while (true) {
    if (::flock(lock.descriptor(), LOCK_EX | LOCK_NB) == 0) {
      Result<FileHandle> listener = bind_listener(*address, socket_path);
      if (!listener) return std::move(listener).take_error();
      role = Role::First;
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(lock), std::move(*listener), socket_path));
    }
    // The first instance binds its socket just after taking the lock, so a
    // refused connection here only means it is not listening yet.
    const HandOver handed = hand_over(*address, start);
    if (handed != HandOver::NoAnswer) {
      role = handed == HandOver::Taken ? Role::HandedOver : Role::Alone;
      return std::unique_ptr<SingleInstance>();
    }
    if (std::chrono::steady_clock::now() >= deadline) return fail("another launcher is running but does not answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

SingleInstance::SingleInstance(FileHandle lock, FileHandle listener, fs::path socket_path)
    : lock_(std::move(lock)), listener_(std::move(listener)), socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
  if (watch_ != 0) g_source_remove(watch_);
  ::unlink(socket_path_.c_str());
}

void SingleInstance::listen(SecondStartCallback callback) {
  callback_ = std::move(callback);
  watch_ = g_unix_fd_add(
      listener_.descriptor(), G_IO_IN,
      [](gint, GIOCondition, gpointer self) -> gboolean {
        static_cast<SingleInstance*>(self)->serve_one();
        return G_SOURCE_CONTINUE;
      },
      this);
}

void SingleInstance::serve_one() {
  std::optional<SecondStart> start;
  {
    FileHandle peer = FileHandle::adopt_socket(::accept4(listener_.descriptor(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer.is_open()) return;
    // A stalled peer must not hold the window up for long.
    set_receive_timeout(peer.descriptor(), 2000);
    if (peer_is_this_user(peer.descriptor())) start = read_start(peer.descriptor());
    if (start) (void)peer.write_all(std::string(1, kAcknowledgement));
  }
  if (start && callback_) callback_(*start);
}

}  // namespace qw::shell::window
