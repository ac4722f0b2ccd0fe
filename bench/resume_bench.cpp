// Finishing a large download that was cut at half-way, on both roads, against
// nginx: "before" is a fresh download of the whole file (what a cut cost
// while the partial file was thrown away), "after" the resume from the bytes
// that a killed run kept.
//
//   qw_bench_resume <base url> <file name> <sha256> <size> <work folder> [rounds]
//
// The package road fetches <base url><file name> with cached_download; the
// per-file road fetches it as the one entry of a file manifest with that base
// (download_missing_files: the download, its check and the copy into the
// game folder). The cut: the download runs in a forked child, which is killed
// with SIGKILL once its partial file holds half the bytes. Each round times
// both sides from an empty cache; the best round of each counts.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "install/install.hpp"
#include "install/partial_download.hpp"
#include "manifest/records.hpp"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct NullSink : qw::state::EventSink {
  qw::Status emit(std::string_view, std::string_view) override { return qw::success(); }
};

struct Road {
  const char* name;
  std::function<bool()> download;  // from whatever the cache holds
  fs::path partial;
};

void fresh_folder(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

std::uintmax_t size_or_zero(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

double seconds_of(const std::function<bool()>& run, bool& ok) {
  const auto start = Clock::now();
  ok = run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The road's download in a child, killed once half of `total` is in; the bytes kept.
std::uintmax_t cut_at_half_way(const Road& road, std::uintmax_t total) {
  const pid_t child = ::fork();
  if (child < 0) return 0;
  if (child == 0) {
    road.download();
    ::_exit(0);
  }
  while (size_or_zero(road.partial) < total / 2) {
    if (::waitpid(child, nullptr, WNOHANG) == child) return size_or_zero(road.partial);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return size_or_zero(road.partial);
}

int run(const std::string& base, const std::string& name, const std::string& sha256, std::uintmax_t total,
        const fs::path& work, int rounds) {
  NullSink sink;
  const fs::path cache = work / "cache";
  const fs::path files_cache = work / "files-cache";
  const fs::path game = work / "game";
  const qw::manifest::FileManifest file_manifest{base, {{name, sha256, total, ""}}};
  std::vector<Road> roads = {
      {"package (cached_download)",
       [&] {
         auto got = qw::install::cached_download(sink, cache,
                                                 {"QuenwickClient-bench.zip", "пакет клиента", base + name, sha256});
         if (!got.ok()) std::fprintf(stderr, "cached_download: %s\n", got.error().c_str());
         return got.ok();
       },
       qw::install::partial_path_for(cache / "QuenwickClient-bench.zip")},
      {"per-file (download_missing_files)",
       [&] {
         auto got = qw::install::download_missing_files(sink, files_cache, game, file_manifest, file_manifest.files);
         if (!got.ok()) std::fprintf(stderr, "download_missing_files: %s\n", got.error().c_str());
         return got.ok();
       },
       qw::install::partial_path_for(files_cache / qw::install::update_cache_name(sha256, name))},
  };
  const double mib = static_cast<double>(total) / (1024.0 * 1024.0);
  std::printf("%.0f MiB from %s, cut at half-way by SIGKILL, best of %d rounds\n", mib, base.c_str(), rounds);
  std::printf("%-34s %12s %12s %12s %8s\n", "road", "kept MiB", "fresh s", "resumed s", "ratio");
  for (const Road& road : roads) {
    double fresh = 1e300;
    double resumed = 1e300;
    std::uintmax_t kept = 0;
    for (int i = 0; i < rounds; ++i) {
      bool ok = false;
      for (const fs::path& folder : {cache, files_cache, game}) fresh_folder(folder);
      fresh = std::min(fresh, seconds_of(road.download, ok));
      if (!ok) return 1;
      for (const fs::path& folder : {cache, files_cache, game}) fresh_folder(folder);
      kept = cut_at_half_way(road, total);
      if (kept == 0 || kept >= total) {
        std::fprintf(stderr, "%s: the cut kept %ju of %ju bytes\n", road.name, kept, total);
        return 1;
      }
      if (!fs::exists(qw::install::resume_record_path(road.partial))) {
        std::fprintf(stderr, "%s: the cut left no resume record\n", road.name);
        return 1;
      }
      resumed = std::min(resumed, seconds_of(road.download, ok));
      if (!ok) return 1;
    }
    std::printf("%-34s %12.1f %12.2f %12.2f %8.2f\n", road.name, static_cast<double>(kept) / (1024.0 * 1024.0), fresh,
                resumed, resumed / fresh);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 5) {
    std::fprintf(stderr, "usage: %s <base url> <file name> <sha256> <size> <work folder> [rounds]\n", argv[0]);
    return 2;
  }
  return run(args[0], args[1], args[2], std::stoull(args[3]), args[4], args.size() > 5 ? std::stoi(args[5]) : 3);
}
