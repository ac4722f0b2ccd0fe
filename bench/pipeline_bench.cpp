// The per-file update and the integrity scan against their peer tools, in one run.
//
//   qw_bench_pipeline serve <folder>
//     a loopback HTTP server for the folder's files; prints its port, serves until killed
//   qw_bench_pipeline update <base url> <source folder> <work folder> [rounds]
//     install_update (per-file road, empty cache, empty game folder) against
//     `curl --parallel --parallel-max 4` fetching the same URLs into a folder;
//     then an up-to-date re-run of install_update (the scan and the
//     verification hash every file) against `openssl dgst -sha256` of the files
//   qw_bench_pipeline inspect <client folder> [rounds]
//     inspect_client against `openssl dgst -sha256` of the same files through xargs
//
// Each side's best round counts; preparation between rounds is not timed.
// Peak resident memory: ours from getrusage(SELF), measured before any peer
// runs; the peers' from getrusage(CHILDREN).
#include <sys/resource.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "install/client_scan.hpp"
#include "install/install_pipeline.hpp"
#include "platform/process.hpp"
#include "state/installed_state.hpp"
#include "state/state.hpp"

namespace {
namespace fs = std::filesystem;
using qw::bench::peak_mib;
using qw::bench::run_tool;

// Accepts and drops every event, so the pipeline's progress reports add no output or work to the
// timings.
struct NullSink : qw::state::EventSink {
  qw::Status emit(std::string_view, std::string_view) override { return qw::success(); }
};

// Runs prepare untimed and then run timed, rounds times, keeping the shortest run; returns -1 as
// soon as any run fails. With zero rounds it returns 1e300.
double best_seconds(int rounds, const std::function<void()>& prepare, const std::function<bool()>& run) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    prepare();
    auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// The ratio is ours divided by peer, so 2.4 s against 2.0 s prints 1.200, which sits just at a
// target of 1.2.
void report(const char* ours_name, double ours, const char* peer_name, double peer, double target) {
  std::printf("  %-34s %8.3f s\n  %-34s %8.3f s\n  ratio ours/peer %.3f (target <= %.1f)\n", ours_name, ours, peer_name,
              peer, ours / peer, target);
}

struct SourceFile {
  // Comes from generic_string, so it can be appended to the base URL and used as a manifest key
  // unchanged.
  std::string key;  // "/" separated, relative to the source folder
  std::uint64_t size;
};

// Sorted by key because the recursive iterator's order is unspecified; the manifest and the curl
// config then list the files in the same order on every run.
std::vector<SourceFile> files_below(const fs::path& folder) {
  std::vector<SourceFile> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) files.push_back({fs::relative(item.path(), folder).generic_string(), item.file_size()});
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return files;
}

// Single quotes keep a path with spaces as one word in the sh -c command lines below.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Builds one "default" package whose file manifest lists every file's key, SHA-256 and size, with
// base_url as the prefix each key is fetched under.
qw::manifest::LauncherManifest per_file_manifest(const std::string& base_url, const fs::path& source,
                                                 const std::vector<SourceFile>& files) {
  qw::manifest::LauncherManifest manifest;
  manifest.version = "2.0.0";
  manifest.package_url = base_url + "unused.zip";
  manifest.package_sha256 = std::string(64, '0');
  // The first key in sorted order; files must not be empty, since front() on an empty vector is
  // undefined.
  manifest.entry_point = files.front().key;
  qw::manifest::FileManifest file_manifest{base_url, {}};
  for (const auto& file : files) {
    auto digest = qw::state::sha256_file_hex(source / file.key);
    // A file that cannot be hashed gets an empty digest in its entry.
    file_manifest.files.push_back({file.key, digest.ok() ? *digest : "", file.size, ""});
  }
  qw::manifest::LauncherPackage package;
  package.package_url = manifest.package_url;
  package.package_sha256 = manifest.package_sha256;
  package.entry_point = manifest.entry_point;
  package.file_manifest = std::move(file_manifest);
  manifest.packages["default"] = std::move(package);
  return manifest;
}

// Each call builds a fresh sink; on failure it prints the error and returns false, which makes
// best_seconds stop with -1.
bool install(const qw::manifest::LauncherManifest& manifest, const fs::path& game) {
  NullSink sink;
  auto installed = qw::install::install_update_task(sink, manifest, game.string());
  if (!installed.ok()) std::fprintf(stderr, "install_update: %s\n", installed.error().c_str());
  return installed.ok();
}

int bench_update(const std::string& base_url, const fs::path& source, const fs::path& work, int rounds) {
  auto files = files_below(source);
  std::uint64_t bytes = 0;
  for (const auto& file : files) bytes += file.size;
  auto manifest = per_file_manifest(base_url, source, files);
  fs::path data = work / "data";
  fs::path game = work / "game";
  fs::path peer = work / "curl";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  std::printf("per-file update: %zu files, %.0f MiB from loopback, best of %d rounds\n", files.size(),
              static_cast<double>(bytes) / (1024.0 * 1024.0), rounds);

  // The comma operator removes both folders, so every timed install starts with no cache data and
  // no game files.
  double ours = best_seconds(
      rounds, [&] { fs::remove_all(data), fs::remove_all(game); }, [&] { return install(manifest, game); });
  // There is no prepare step, and this must run after the loop above: the game it left installed
  // means every round here finds the files already up to date.
  double up_to_date = best_seconds(
      rounds, [] {}, [&] { return install(manifest, game); });
  // Covers both install passes.
  double ours_peak = peak_mib(RUSAGE_SELF);

  // One url/output pair per file. For example, key a/b.bin is fetched from <base>a/b.bin into
  // work/curl/a/b.bin.
  fs::path config = work / "curl.config";
  {
    // The inner scope closes the stream, so the config is fully written before curl reads it.
    std::ofstream out(config);
    for (const auto& file : files) {
      out << "url = \"" << base_url << file.key << "\"\noutput = \"" << (peer / file.key).string() << "\"\n";
    }
  }
  double curl = best_seconds(
      rounds, [&] { fs::remove_all(peer); },
      [&] {
        // --create-dirs makes the nested output folders. --fail turns HTTP errors into a nonzero
        // exit, which run_tool reports as false.
        return run_tool(
            "sh", {"-c", "curl -s --fail --create-dirs --parallel --parallel-max 4 -K " + quoted(config.string())});
      });
  double openssl = best_seconds(
      rounds, [] {},
      [&] {
        // Leaves out paths starting with .quenwick and files named QuenwickGameUninstaller*, and
        // hashes the rest of the game folder.
        return run_tool(
            "sh",
            {"-c",
             "cd " + quoted(game.string()) +
                 " && find . -type f ! -path './.quenwick*' ! -name 'QuenwickGameUninstaller*' -print0 | xargs -0 "
                 "openssl dgst -sha256 >/dev/null"});
      });
  // Any -1 ends the run with exit code 1 before anything is reported.
  if (ours < 0 || up_to_date < 0 || curl < 0 || openssl < 0) return 1;
  report("install_update, per-file, from empty", ours, "curl --parallel --parallel-max 4", curl, 1.2);
  report("install_update, up to date", up_to_date, "openssl dgst -sha256 (xargs)", openssl, 2.2);
  // RUSAGE_CHILDREN gives the largest peak among ended children: the shells and the peer tools
  // they ran.
  std::printf("  peak RSS ours %.1f MiB (target < 64), peers %.1f MiB\n", ours_peak, peak_mib(RUSAGE_CHILDREN));
  return 0;
}

// Writes an installed-state record that lists every file with its current digest. A clean
// inspection should then report status "ok", and any other status fails the round.
int bench_inspect(const fs::path& client, const fs::path& work, int rounds) {
  auto files = files_below(client);
  qw::state::InstalledState record;
  record.version = "1.0.0";
  record.install_dir = client.string();
  std::uint64_t bytes = 0;
  for (const auto& file : files) {
    record.files.push_back(file.key);
    auto digest = qw::state::sha256_file_hex(client / file.key);
    record.file_hashes[file.key] = digest.ok() ? *digest : "";
    bytes += file.size;
  }
  fs::path data = work / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  // Resolved after setenv, so the record is saved under work/data.
  auto path = qw::state::installed_state_path();
  if (!path.ok() || !qw::state::save_installed_state(*path, record).ok()) return 1;
  std::printf("inspect_client: %zu files, %.0f MiB, best of %d rounds\n", files.size(),
              static_cast<double>(bytes) / (1024.0 * 1024.0), rounds);
  double ours = best_seconds(
      rounds, [] {},
      [&] {
        auto health = qw::install::inspect_client(client.string());
        if (!health.ok() || health->status != "ok") {
          std::fprintf(stderr, "inspect_client: %s\n", health.ok() ? health->status.c_str() : health.error().c_str());
          return false;
        }
        return true;
      });
  double ours_peak = peak_mib(RUSAGE_SELF);
  // Unlike the update case, the find here hashes every file below the client folder, with nothing
  // excluded.
  double peer = best_seconds(
      rounds, [] {},
      [&] {
        return run_tool("sh", {"-c", "cd " + quoted(client.string()) +
                                         " && find . -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null"});
      });
  if (ours < 0 || peer < 0) return 1;
  report("inspect_client", ours, "openssl dgst -sha256 (xargs)", peer, 1.1);
  std::printf("  peak RSS ours %.1f MiB, peers %.1f MiB\n", ours_peak, peak_mib(RUSAGE_CHILDREN));
  return 0;
}

int serve(const fs::path& folder) {
  httplib::Server server;
  // Serves the folder at the root path, so <base>key maps to folder/key, which is the layout the
  // update manifest and the curl config assume.
  server.set_mount_point("/", folder.string());
  return qw::bench::serve_on_loopback(server);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The optional rounds argument defaults to 3; std::stoi throws on text that is not a number.
  auto rounds = [&](std::size_t at) { return args.size() > at ? std::stoi(args[at]) : 3; };
  // serve needs exactly one argument; update and inspect accept an optional trailing rounds count.
  if (args.size() == 2 && args[0] == "serve") return serve(args[1]);
  if (args.size() >= 4 && args[0] == "update") return bench_update(args[1], args[2], args[3], rounds(4));
  if (args.size() >= 3 && args[0] == "inspect") return bench_inspect(args[1], args[2], rounds(3));
  std::fprintf(stderr,
               "usage: %s serve <folder> | update <base url> <source> <work> [rounds] | inspect <client> <work> "
               "[rounds]\n",
               argv[0]);
  return 2;
}
