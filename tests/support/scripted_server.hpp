// A misbehaving HTTP server on 127.0.0.1: every connection is answered with
// the same script of raw bytes and pauses, whatever was asked. For what the
// publisher fixture cannot send: a head that trickles, header values it would
// not write.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qw::testing {

struct ScriptStep {
  std::string bytes;
  std::chrono::milliseconds pause_after{0};
};

// `count` steps of `bytes` each, `pause` apart: a trickle.
std::vector<ScriptStep> trickled(const std::string& bytes, std::size_t count, std::chrono::milliseconds pause);

class ScriptedServer {
 public:
  // Binds to a free port (port 0) and answers at once; throws when it cannot bind.
  explicit ScriptedServer(std::vector<ScriptStep> script);
  // Stops sending (a pause ends early) and closes every connection.
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // "http://127.0.0.1:<port>" followed by the path.
  std::string url(const std::string& path) const;
  std::size_t connections() const;

 private:
  void accept_loop();
  void answer(int connection);
  bool stopping() const;
  void pause(std::chrono::milliseconds time) const;

  std::vector<ScriptStep> script_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::size_t connections_ = 0;
  std::vector<int> open_connections_;
  std::vector<std::thread> answering_;
  std::thread accepting_;
};

}  // namespace qw::testing
