// Debian's nginx as a real web server for the tests: started by the test
// itself on 127.0.0.1 at a free port, with a configuration, served folder,
// logs and temporary folders of its own, and ended with the object. The
// launcher meets what a publisher's server sends: ETag and Last-Modified
// validators, byte ranges, If-Range, a rate limit.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace qw::testing {

// One location block of the server: the files below root()/<prefix>.
struct NginxLocation {
  std::string prefix;                // "/slow/": starts and ends with "/"
  std::size_t bytes_per_second = 0;  // limit_rate of every response; 0 for none
  bool ignores_ranges = false;       // max_ranges 0: every answer whole, with 200
};

// One line of the access log.
struct NginxRequest {
  std::string method;
  std::string path;
  std::string range;     // the Range header, "" for none
  std::string if_range;  // the If-Range header, "" for none
  int status = 0;
  std::size_t body_bytes = 0;  // as nginx counts what it sent of the body
};

class NginxServer {
 public:
  // The nginx program, or nullopt when it is not installed (scripts/setup installs it).
  static std::optional<std::filesystem::path> program();
  // The text a test skips with when nginx is missing.
  static std::string missing_text();

  // Starts nginx and waits until it accepts connections; throws when it cannot.
  explicit NginxServer(std::vector<NginxLocation> locations = {});
  // Ends the nginx process it started and waits for it.
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // The served folder: a request for /a/b gets root()/a/b.
  std::filesystem::path root() const { return folder_.path() / "www"; }
  // "http://127.0.0.1:<port>" followed by the path (which starts with "/").
  std::string url(const std::string& path) const;
  int port() const { return port_; }

  // Puts a file under root() (folders made as needed).
  void put(const std::string& path, const std::string& bytes) const;

  // Every request of the path answered so far, in order. nginx writes a
  // line once the response has ended (also when the client went away).
  std::vector<NginxRequest> requests(const std::string& path) const;

 private:
  bool start_on(int port, const std::vector<NginxLocation>& locations);
  void stop();

  TempFolder folder_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace qw::testing
