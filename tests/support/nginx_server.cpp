#include "support/nginx_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qw::testing {
namespace fs = std::filesystem;

namespace {

constexpr int kStartTries = 8;
constexpr std::chrono::seconds kStartPatience{15};
constexpr std::chrono::seconds kStopPatience{5};

// A port no one listens on now; nginx may still lose it to another process
// before it binds, and is then started on another.
int free_port() {
  // Binding to port 0 lets the kernel choose; the socket is closed again so that nginx can take
  // the port.
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket < 0) throw std::runtime_error("no socket for a free port");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(socket);
  if (port == 0) throw std::runtime_error("no free port");
  return port;
}

std::string configuration(const fs::path& folder, int port, const std::vector<NginxLocation>& locations) {
  const std::string at = folder.string();
  std::ostringstream text;
  // One process, in the foreground, as the test's own user: nothing of the
  // machine's nginx (its service, its folders, its port) is touched.
  text << "daemon off;\nmaster_process off;\npid " << at << "/nginx.pid;\nerror_log " << at << "/error.log warn;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n"
       << "  log_format qw escape=none '$request_method\\t$uri\\t$http_range\\t$http_if_range\\t$status\\t"
          "$body_bytes_sent';\n"
       << "  access_log " << at << "/access.log qw;\n";
  // Every temporary folder goes under the test folder, so nginx writes only there.
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    text << "  " << kind << "_temp_path " << at << "/temp/" << kind << ";\n";
  }
  // The types block is empty, so every file is served as application/octet-stream.
  text << "  types { }\n  default_type application/octet-stream;\n  server_tokens off;\n  keepalive_timeout 5s;\n"
       << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << at << "/www;\n";
  for (const auto& location : locations) {
    text << "    location " << location.prefix << " {";
    if (location.bytes_per_second > 0) text << " limit_rate " << location.bytes_per_second << ";";
    // max_ranges 0 makes nginx ignore Range headers and send the whole file.
    if (location.ignores_ranges) text << " max_ranges 0;";
    text << " }\n";
  }
  text << "  }\n}\n";
  return text.str();
}

bool accepts_connections(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return connected;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    // When no tab is left, substr with npos takes the rest of the line. So "a\tb" gives "a" and
    // "b", and an empty line gives one empty field.
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

std::optional<fs::path> NginxServer::program() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(candidate, X_OK) == 0) return fs::path(candidate);
  }
  return std::nullopt;
}

std::string NginxServer::missing_text() {
  return "nginx is not installed (bash scripts/setup installs it); the tests against a real web server are skipped";
}

NginxServer::NginxServer(std::vector<NginxLocation> locations) {
  // root() and the temp folder are created once; each start attempt reuses them.
  if (!program()) throw std::runtime_error(missing_text());
  fs::create_directories(root());
  fs::create_directories(folder_ / "temp");
  for (int attempt = 0; attempt < kStartTries; ++attempt) {
    // A port lost to another process makes start_on fail, and the next attempt picks a new port.
    if (start_on(free_port(), locations)) return;
  }
  throw std::runtime_error("nginx did not start: " + read_text(folder_ / "error.log") +
                           read_text(folder_ / "stderr.log"));
}

NginxServer::~NginxServer() { stop(); }

bool NginxServer::start_on(int port, const std::vector<NginxLocation>& locations) {
  const fs::path config = folder_ / "nginx.conf";
  // The configuration is written again on each attempt to carry the new port.
  std::ofstream(config) << configuration(folder_.path(), port, locations);
  // The old pid file is removed so a pid left by an earlier attempt cannot be taken as this one's.
  fs::remove(folder_ / "nginx.pid");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin and stdout go to /dev/null; stderr is appended to stderr.log, which keeps the output of
  // every attempt for the final error message.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string stderr_path = (folder_ / "stderr.log").string();
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const std::string nginx = program()->string();
  const std::string prefix = folder_.path().string() + "/";
  const std::string errors = (folder_ / "error.log").string();
  const std::string config_path = config.string();
  // -p sets the prefix that relative paths resolve against, and -e sends errors to the folder even
  // before the configuration is read.
  std::vector<std::string> arguments = {nginx, "-p", prefix, "-e", errors, "-c", config_path};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, nginx.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("nginx could not be started");

  // Up once its pid file names it: nginx writes it after binding its port.
  const auto deadline = std::chrono::steady_clock::now() + kStartPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // An early exit means this attempt failed; WNOHANG has already reaped it.
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;  // the port was taken, say
    // The pid file must hold exactly this pid followed by a newline, and a connection must
    // succeed, before the port counts as served.
    if (read_text(folder_ / "nginx.pid") == std::to_string(pid) + "\n" && accepts_connections(port)) {
      pid_ = pid;
      port_ = port;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // After kStartPatience, nginx is killed and reaped and the caller tries another port.
  return false;
}

void NginxServer::stop() {
  // Once stop has set pid_ to -1, a later call, such as the destructor's, returns here.
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string NginxServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void NginxServer::put(const std::string& path, const std::string& bytes) const {
  // relative_path drops the leading slash, so "/a/b.txt" lands at root()/a/b.txt.
  const fs::path file = root() / fs::path(path).relative_path();
  fs::create_directories(file.parent_path());
  write_file(file, bytes);
}

std::vector<NginxRequest> NginxServer::requests(const std::string& path) const {
  std::vector<NginxRequest> found;
  std::istringstream lines(read_text(folder_ / "access.log"));
  std::string line;
  // nginx logs "-" for a header that is absent; it becomes an empty string.
  auto header = [](const std::string& value) { return value == "-" ? std::string() : value; };
  while (std::getline(lines, line)) {
    auto fields = split_tabs(line);
    // Lines with another field count or another URI are skipped; stoi and stoull below throw on
    // fields that are not numbers.
    if (fields.size() != 6 || fields[1] != path) continue;
    found.push_back({fields[0], fields[1], header(fields[2]), header(fields[3]), std::stoi(fields[4]),
                     static_cast<std::size_t>(std::stoull(fields[5]))});
  }
  return found;
}

}  // namespace qw::testing
