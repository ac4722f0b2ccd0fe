// Archive extraction and cached download against their peer tools, in one run.
//
//   qw_bench_install extract <archive> <work folder> [rounds]
//     extract_zip against `unzip -o -q <archive> -d <folder>`
//   qw_bench_install download <url> <sha256> <work folder> [rounds]
//     cached_download against `curl -s -o <file> <url>` then `openssl dgst -sha256`
//   qw_bench_install serve <file>
//     a loopback HTTP server for the download case; prints its port, serves until killed
//
// Each side's best round counts, rounds alternating between the sides; every
// round starts from an empty output folder (not timed). Peak resident memory: our side from getrusage(SELF)
// taken before any peer runs; each peer from one more run under
// /usr/bin/time (a spawned child's own figure would start from ours).
#include <sys/resource.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "install/install.hpp"
#include "platform/process.hpp"

namespace {
namespace fs = std::filesystem;
using qw::bench::peak_mib;
using qw::bench::run_tool;

struct NullSink : qw::state::EventSink {
  qw::Status emit(std::string_view, std::string_view) override { return qw::success(); }
};

struct Contender {
  std::function<void()> prepare;  // not timed
  std::function<bool()> run;
  double best = 1e300;
};

// Rounds alternate between the two, so page-cache and write-back state that
// one run leaves behind falls on both sides alike. False when a run failed.
bool time_alternately(int rounds, Contender& ours, Contender& peer) {
  for (int i = 0; i < rounds; ++i) {
    for (Contender* side : {&ours, &peer}) {
      side->prepare();
      auto start = std::chrono::steady_clock::now();
      if (!side->run()) return false;
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      side->best = std::min(side->best, took.count());
    }
  }
  return true;
}

// The peak resident memory of one more run of the tool, or -1.
double tool_peak_mib(const fs::path& work, const std::string& program, const std::vector<std::string>& args) {
  fs::path out = work / "peak-rss.txt";
  std::vector<std::string> timed = {"-f", "%M", "-o", out.string(), program};
  timed.insert(timed.end(), args.begin(), args.end());
  if (!run_tool("/usr/bin/time", timed)) return -1;
  std::ifstream in(out);
  double kib = -1;
  in >> kib;
  return kib < 0 ? -1 : kib / 1024.0;
}

void fresh_folder(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

void report(const char* ours_name, double ours, const char* peer_name, double peer, double mib, double ours_peak,
            double peer_peak, const char* target) {
  std::printf("%-28s %8.2f s  %8.1f MiB/s  peak RSS %6.1f MiB\n", ours_name, ours, mib / ours, ours_peak);
  std::printf("%-28s %8.2f s  %8.1f MiB/s  peak RSS %6.1f MiB\n", peer_name, peer, mib / peer, peer_peak);
  std::printf("time ratio ours/peer: %.3f (%s)\n", ours / peer, target);
}

int bench_extract(const fs::path& archive, const fs::path& work, int rounds) {
  NullSink sink;
  fs::path ours_dir = work / "ours";
  fs::path peer_dir = work / "unzip";
  std::size_t files = 0;
  Contender ours{[&] { fresh_folder(ours_dir); },
                 [&] {
                   auto written = qw::install::extract_zip(sink, archive, ours_dir);
                   if (!written.ok()) std::fprintf(stderr, "extract_zip: %s\n", written.error().c_str());
                   files = written.ok() ? written->size() : 0;
                   return written.ok();
                 }};
  Contender peer{[&] { fresh_folder(peer_dir); },
                 [&] {
                   return run_tool("unzip", {"-o", "-q", archive.string(), "-d", peer_dir.string()});
                 }};
  if (!time_alternately(rounds, ours, peer)) return 1;
  double ours_peak = peak_mib(RUSAGE_SELF);
  fresh_folder(peer_dir);
  double peer_peak = tool_peak_mib(work, "unzip", {"-o", "-q", archive.string(), "-d", peer_dir.string()});
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(ours_dir)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  std::printf("archive %.0f MiB, %zu files, %.0f MiB unpacked, best of %d rounds\n",
              static_cast<double>(fs::file_size(archive)) / (1024.0 * 1024.0), files, mib, rounds);
  report("extract_zip", ours.best, "unzip -o -q", peer.best, mib, ours_peak, peer_peak, "target <= 1.0");
  return 0;
}

int bench_download(const std::string& url, const std::string& sha256, const fs::path& work, int rounds) {
  NullSink sink;
  fs::path cache = work / "cache";
  fs::path peer_file = work / "curl" / "package.zip";
  Contender ours{[&] { fresh_folder(cache); },
                 [&] {
                   auto got = qw::install::cached_download(sink, cache,
                                                           {"QuenwickClient-bench.zip", "пакет клиента", url, sha256});
                   if (!got.ok()) std::fprintf(stderr, "cached_download: %s\n", got.error().c_str());
                   return got.ok();
                 }};
  Contender peer{[&] { fresh_folder(peer_file.parent_path()); },
                 [&] {
                   return run_tool("curl", {"-s", "-o", peer_file.string(), url}) &&
                          run_tool("openssl", {"dgst", "-sha256", peer_file.string()});
                 }};
  if (!time_alternately(rounds, ours, peer)) return 1;
  double ours_peak = peak_mib(RUSAGE_SELF);
  double peer_peak = std::max(tool_peak_mib(work, "curl", {"-s", "-o", peer_file.string(), url}),
                              tool_peak_mib(work, "openssl", {"dgst", "-sha256", peer_file.string()}));
  double mib = static_cast<double>(fs::file_size(peer_file)) / (1024.0 * 1024.0);
  std::printf("download %.0f MiB from loopback, best of %d rounds\n", mib, rounds);
  report("cached_download", ours.best, "curl -s -o + openssl dgst", peer.best, mib, ours_peak, peer_peak,
         "target <= 1.1");
  return 0;
}

int serve(const fs::path& file) {
  httplib::Server server;
  auto size = fs::file_size(file);
  server.Get("/package.zip", [&](const httplib::Request&, httplib::Response& response) {
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    response.set_content_provider(
        size, "application/zip", [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          static thread_local std::vector<char> buffer(1 << 20);
          in->seekg(static_cast<std::streamoff>(offset));
          in->read(buffer.data(), static_cast<std::streamsize>(std::min(length, buffer.size())));
          return sink.write(buffer.data(), static_cast<std::size_t>(in->gcount()));
        });
  });
  return qw::bench::serve_on_loopback(server);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "extract")
    return bench_extract(args[1], args[2], args.size() > 3 ? std::stoi(args[3]) : 3);
  if (args.size() >= 4 && args[0] == "download") {
    return bench_download(args[1], args[2], args[3], args.size() > 4 ? std::stoi(args[4]) : 3);
  }
  if (args.size() == 2 && args[0] == "serve") return serve(args[1]);
  std::fprintf(stderr,
               "usage: %s extract <archive> <work> [rounds] | download <url> <sha256> <work> [rounds] | serve <file>\n",
               argv[0]);
  return 2;
}
