/*
 * Claims the per-user launcher role with a lock file and a socket beside it, or hands this start's
 * arguments and working folder to the running instance as one JSON line. claim loops: taking the
 * lock makes this process First and opens the listener; otherwise it keeps offering the message on
 * the socket until the holder answers or the patience runs out. The First instance then calls
 * listen, which watches the listener on the default main context. Each readable event accepts one
 * caller, parses its message and, when it parses, acknowledges it and passes the start to the
 * callback.
 */
#include "shell/window/single_instance.hpp"

#include <glib-unix.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/instance_channel.hpp"

namespace qw::shell::window {

namespace fs = std::filesystem;
using platform::FileHandle;

namespace {

// The most bytes read_message may take from one caller: 64 × 1024 = 65536.
constexpr std::size_t kMaxMessage = std::size_t{64} * 1024;

std::string start_message(const SecondStart& start) {
  nlohmann::json message{{"arguments", start.arguments}, {"workingFolder", start.working_folder}};
  // Indent -1 keeps the object on one line, and the replace handler substitutes invalid UTF-8
  // instead of throwing. The trailing newline ends the message.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<SecondStart> parse_start(const std::string& text) {
  // With exceptions off, malformed text yields a discarded value, which is not an object, so it
  // becomes nullopt here.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  SecondStart start;
  // Missing or mistyped fields stay empty instead of rejecting the message, and non-string items
  // are skipped: ["a", 1, "b"] gives a and b.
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

std::optional<fs::path> SingleInstance::default_folder() {
  return choose_folder(platform::environment_variable("XDG_RUNTIME_DIR"), platform::temporary_folder());
}

std::optional<fs::path> SingleInstance::choose_folder(const std::optional<std::string>& runtime_folder,
                                                      const fs::path& temp_folder) {
  return platform::private_instance_folder(runtime_folder, temp_folder);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const fs::path& folder, const std::string& name,
                                                              const SecondStart& start, Role& role, int patience_ms) {
  const fs::path lock_path = folder / (name + ".lock");
  const fs::path socket_path = folder / (name + ".socket");
  // The socket path is checked before the lock file is opened, so an unusable path fails without
  // touching the lock.
  if (auto usable = platform::check_socket_path(socket_path); !usable) return std::move(usable).take_error();
  auto opened = platform::open_instance_lock(lock_path);
  if (!opened) return std::move(opened).take_error();
  FileHandle lock = std::move(*opened);

  // The deadline is fixed once. With 25 ms sleeps, the default 10000 ms allows roughly 400 rounds
  // at most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  while (true) {
    if (platform::try_lock_instance(lock)) {
      // The lock is ours, so a socket file left here belongs to an instance that is gone.
      Result<FileHandle> listener = platform::listen_for_instances(socket_path);
      if (!listener) return std::move(listener).take_error();
      role = Role::First;
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(lock), std::move(*listener), socket_path));
    }
    // The first instance binds its socket just after taking the lock, so a
    // refused connection here only means it is not listening yet.
    const platform::Delivery handed = platform::deliver_to_instance(socket_path, start_message(start));
    if (handed != platform::Delivery::NoAnswer) {
      // Taken means the running instance accepted the start. Any other answer except NoAnswer
      // gives Alone.
      role = handed == platform::Delivery::Taken ? Role::HandedOver : Role::Alone;
      // A null instance with the role set is a success, not an error.
      return std::unique_ptr<SingleInstance>();
    }
    // Failure comes only after the holder has stayed silent past the deadline.
    if (std::chrono::steady_clock::now() >= deadline) return fail("another launcher is running but does not answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

SingleInstance::SingleInstance(FileHandle lock, FileHandle listener, fs::path socket_path)
    : lock_(std::move(lock)), listener_(std::move(listener)), socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
  // Removing the watch first keeps the callback, which holds this pointer, from firing after
  // destruction.
  if (watch_ != 0) g_source_remove(watch_);
  (void)platform::remove_file(socket_path_);
}

void SingleInstance::listen(SecondStartCallback callback) {
  callback_ = std::move(callback);
  // The source returns G_SOURCE_CONTINUE, so it stays until the destructor removes it.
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
    // The caller lives in an inner block, so it is gone before the callback runs.
    std::optional<platform::InstanceCaller> caller = platform::InstanceCaller::accept(listener_);
    if (!caller) return;
    start = parse_start(caller->read_message(kMaxMessage));
    // Only a message that parses is acknowledged; the sender of anything else gets no
    // acknowledgement.
    if (start) caller->acknowledge();
  }
  // With no callback set, a valid start is acknowledged and then dropped.
  if (start && callback_) callback_(*start);
}

}  // namespace qw::shell::window
