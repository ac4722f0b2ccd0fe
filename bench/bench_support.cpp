/*
 * Helpers shared by the benchmark programs: each wraps one library or system call (process
 * capture, httplib binding, getrusage) and reports on the standard streams that the run scripts
 * read.
 */
#include "bench_support.hpp"

#include <sys/resource.h>

#include <httplib.h>

#include <cstdio>

#include "platform/process.hpp"

namespace qw::bench {

bool run_tool(const std::string& program, const std::vector<std::string>& args) {
  auto run = qw::platform::run_and_capture(program, args);
  if (!run.ok() || run->exit_code != 0) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(),
                 run.ok() ? run->standard_error.c_str() : run.error().c_str());
    return false;
  }
  return true;
}

int serve_on_loopback(httplib::Server& server) {
  int port = server.bind_to_any_port("127.0.0.1");
  // The port goes out before listen_after_bind blocks, and the flush makes it reach a script
  // reading through a pipe at once.
  std::printf("%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}

double peak_mib(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

}  // namespace qw::bench
