// What the benchmarks share: running a peer tool and reading peak memory.
#pragma once

#include <string>
#include <vector>

namespace qw::bench {

// Runs the program to its end; false, with its error text on stderr, unless it exits 0.
bool run_tool(const std::string& program, const std::vector<std::string>& args);

// The peak resident memory in MiB of this process (RUSAGE_SELF) or of its
// ended children (RUSAGE_CHILDREN).
double peak_mib(int who);

}  // namespace qw::bench
