// What the benchmarks share: running a peer tool and reading peak memory.
#pragma once

#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace qw::bench {

// Binds the server to a free port on 127.0.0.1, prints the port on its own
// line for the run script and serves until stopped; the exit code.
int serve_on_loopback(httplib::Server& server);

// Runs the program to its end; false, with its error text on stderr, unless it exits 0.
bool run_tool(const std::string& program, const std::vector<std::string>& args);

// The peak resident memory in MiB of this process (RUSAGE_SELF) or of its
// ended children (RUSAGE_CHILDREN).
double peak_mib(int who);

}  // namespace qw::bench
