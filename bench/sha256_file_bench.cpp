// Throughput of sha256_file_hex against `openssl dgst -sha256` and `sha256sum`
// on the same file in the same run. Usage: qw_bench_sha256 <file> [rounds]
// Each tool's best round counts, so a cold page cache does not skew one side.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "bench_support.hpp"
#include "platform/process.hpp"
#include "state/sha256.hpp"

namespace {
using qw::bench::run_tool;

double best_seconds(int rounds, const std::function<bool()>& run) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <file> [rounds]\n", argv[0]);
    return 2;
  }
  std::string file = argv[1];
  int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  double mib = static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);

  double ours = best_seconds(rounds, [&] { return qw::state::sha256_file_hex(file).ok(); });
  double openssl = best_seconds(rounds, [&] { return run_tool("openssl", {"dgst", "-sha256", file}); });
  double coreutils = best_seconds(rounds, [&] { return run_tool("sha256sum", {file}); });
  if (ours < 0 || openssl < 0 || coreutils < 0) {
    std::fprintf(stderr, "a hashing run failed\n");
    return 1;
  }
  std::printf("file: %.0f MiB, best of %d rounds\n", mib, rounds);
  std::printf("sha256_file_hex      %8.1f MiB/s\n", mib / ours);
  std::printf("openssl dgst -sha256 %8.1f MiB/s\n", mib / openssl);
  std::printf("sha256sum            %8.1f MiB/s\n", mib / coreutils);
  std::printf("ratio vs openssl:   %.3f (target >= 0.9)\n", openssl / ours);
  std::printf("ratio vs sha256sum: %.3f\n", coreutils / ours);
  return 0;
}
