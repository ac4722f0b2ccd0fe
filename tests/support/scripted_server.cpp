/*
 * Runs a raw TCP server on the loopback address that answers each accepted connection on its own
 * thread. Each answer reads up to the end of the request head, then sends the fixed script step by
 * step. The accept loop and every answer poll with a 50 ms timeout and check stopping_ under the
 * shared mutex, so the destructor can set it, shut down the open sockets and join every thread.
 * open_connections_ lists the sockets still being answered, while connections_ only counts up.
 */
#include "support/scripted_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace qw::testing {

std::vector<ScriptStep> trickled(const std::string& bytes, std::size_t count, std::chrono::milliseconds pause) {
  // Copies one step count times, e.g. ("x", 3, 100ms) gives three one-byte sends with a 100 ms
  // pause after each, the last included.
  return std::vector<ScriptStep>(count, ScriptStep{bytes, pause});
}

ScriptedServer::ScriptedServer(std::vector<ScriptStep> script) : script_(std::move(script)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then reads the chosen one back into
  // address.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Closes a socket that was created but could not bind or listen, so a throwing constructor
    // leaves no descriptor open.
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("the scripted server cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  accepting_ = std::thread([this] { accept_loop(); });
}

ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes an answer blocked in a send to a client that stopped reading.
    for (int connection : open_connections_) ::shutdown(connection, SHUT_RDWR);
  }
  changed_.notify_all();
  // The accept loop is joined first, so no answering thread is added while the list is being
  // joined.
  accepting_.join();
  for (auto& thread : answering_) thread.join();
  ::close(listener_);
}

std::string ScriptedServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::size_t ScriptedServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool ScriptedServer::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void ScriptedServer::pause(std::chrono::milliseconds time) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, time, [this] { return stopping_; });
}

void ScriptedServer::accept_loop() {
  while (!stopping()) {
    pollfd ready{listener_, POLLIN, 0};
    // The 50 ms poll timeout bounds how long the loop takes to notice that the server is stopping.
    if (::poll(&ready, 1, 50) <= 0) continue;
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::lock_guard lock(mutex_);
    ++connections_;
    open_connections_.push_back(connection);
    answering_.emplace_back([this, connection] { answer(connection); });
  }
}

void ScriptedServer::answer(int connection) {
  // The request is read first, so closing the connection resets nothing the client still sends.
  std::string request;
  char buffer[4096];
  // Stops at the blank line that ends the head, at end of stream or an error, or on stop; a
  // request body is not read.
  while (request.find("\r\n\r\n") == std::string::npos && !stopping()) {
    pollfd ready{connection, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  for (const ScriptStep& step : script_) {
    if (stopping()) break;
    // A short or failed send ends the script; MSG_NOSIGNAL makes a closed peer give an error
    // instead of SIGPIPE.
    if (::send(connection, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(step.bytes.size())) {
      break;
    }
    // Returns early when the destructor sets stopping_ and notifies.
    pause(step.pause_after);
  }
  std::lock_guard lock(mutex_);
  // Removed and closed under the lock, so the destructor never shuts down a descriptor number that
  // was already closed and reused.
  std::erase(open_connections_, connection);
  ::close(connection);
}

}  // namespace qw::testing
