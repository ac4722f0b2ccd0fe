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
#include "platform/system_error.hpp"
#include "state/data_folder.hpp"

namespace qw::shell::window {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr char kAcknowledgement = '\n';

void set_receive_timeout(int fd, int milliseconds) {
  timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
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

bool write_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// True when the running instance took the start and said so.
bool hand_over(const sockaddr_un& address, const SecondStart& start) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  set_receive_timeout(fd, 5000);
  nlohmann::json message{{"arguments", start.arguments}, {"workingFolder", start.working_folder}};
  bool handed = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                write_all(fd, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  if (handed) {
    ::shutdown(fd, SHUT_WR);
    char reply = 0;
    handed = ::recv(fd, &reply, 1, 0) == 1 && reply == kAcknowledgement;
  }
  ::close(fd);
  return handed;
}

Result<int> bind_listener(const sockaddr_un& address, const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(platform::system_error_text(errno));
  // The lock is ours, so a socket file left here belongs to an instance that is gone.
  ::unlink(path.c_str());
  mode_t previous = ::umask(0077);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::umask(previous);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    int error = errno;
    ::close(fd);
    return fail(platform::system_error_text(error));
  }
  return fd;
}

bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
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

}  // namespace

Result<fs::path> SingleInstance::default_folder() {
  if (auto runtime = platform::environment_variable("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    return fs::path(*runtime);
  }
  Result<fs::path> data = state::launcher_data_dir();
  if (!data) return data.take_error();
  std::error_code ignored;
  fs::create_directories(*data, ignored);
  return *data;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const fs::path& folder, const std::string& name,
                                                              const SecondStart& start, Role& role, int patience_ms) {
  const fs::path lock_path = folder / (name + ".lock");
  const fs::path socket_path = folder / (name + ".socket");
  Result<sockaddr_un> address = socket_address(socket_path);
  if (!address) return address.take_error();
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail(platform::system_error_text(errno));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  while (true) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      Result<int> listener = bind_listener(*address, socket_path);
      if (!listener) {
        ::close(lock_fd);
        return listener.take_error();
      }
      role = Role::First;
      return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, *listener, socket_path));
    }
    // The first instance binds its socket just after taking the lock, so a
    // refused connection here only means it is not listening yet.
    if (hand_over(*address, start)) {
      ::close(lock_fd);
      role = Role::HandedOver;
      return std::unique_ptr<SingleInstance>();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(lock_fd);
      return fail("another launcher is running but does not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

SingleInstance::SingleInstance(int lock_fd, int socket_fd, fs::path socket_path)
    : lock_fd_(lock_fd), socket_fd_(socket_fd), socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
  if (watch_ != 0) g_source_remove(watch_);
  ::unlink(socket_path_.c_str());
  ::close(socket_fd_);
  ::close(lock_fd_);
}

void SingleInstance::listen(SecondStartCallback callback) {
  callback_ = std::move(callback);
  watch_ = g_unix_fd_add(
      socket_fd_, G_IO_IN,
      [](gint, GIOCondition, gpointer self) -> gboolean {
        static_cast<SingleInstance*>(self)->serve_one();
        return G_SOURCE_CONTINUE;
      },
      this);
}

void SingleInstance::serve_one() {
  int fd = ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // A stalled peer must not hold the window up for long.
  set_receive_timeout(fd, 2000);
  std::optional<SecondStart> start;
  if (peer_is_this_user(fd)) start = read_start(fd);
  if (start) write_all(fd, std::string(1, kAcknowledgement));
  ::close(fd);
  if (start && callback_) callback_(*start);
}

}  // namespace qw::shell::window
