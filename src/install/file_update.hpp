// The per-file update: the files of a file manifest that are missing or
// changed are brought into the per-file cache, then applied to the install
// folder.
//
// download_missing_files runs on the install task's thread and blocks it.
// First half: up to four fetches at once on one HTTP connection pool, each
// entry reused from the cache when it still hashes right, else copied from a
// local source or downloaded with up to four attempts (pauses of 250, 500
// and 750 ms that never hold up the other transfers), every file checked by
// SHA-256 before it becomes a cache entry. The first error ends the call and
// nothing is applied. Second half, only when every entry is in the cache:
// each entry is checked again, copied beside its target and renamed over it
// (copied into it when the rename is refused, never through a link). Progress events and log lines
// report both halves. Nothing is rolled back: cache entries stay for the
// next run, so an interrupted update resumes where it stopped.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "manifest/records.hpp"
#include "platform/http_client.hpp"
#include "state/event_sink.hpp"

namespace qw::install {

// Threads that make entries ready ahead of their turn. Their writes meet at
// one folder's lock (the flat cache, a game folder); more of them only spin
// there and slow the one thread that takes the entries in turn.
inline constexpr std::size_t kReadyingThreads = 4;

// "<expected digest as given>-<SHA-256 of the file key, lower-case hex>"
std::string update_cache_name(std::string_view expected_digest, std::string_view file_key);

// The two moves that put a file in place; each fails with the system error
// text. Tests replace them to refuse a move that root would always be allowed.
struct FileMoves {
  std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // Only where the rename was refused: into the file at the name itself.
  std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)> copy;
};
// rename(2) replacing the target (a link there with it); a streamed copy into
// the regular file at the target's name, refusing a link there.
FileMoves system_file_moves();

struct FileUpdateOptions {
  // Every transfer's bounds: a stalled server fails the attempt instead of hanging the update.
  platform::HttpLimits limits = platform::stall_guarded_limits();
  FileMoves moves = system_file_moves();
};

// Brings `entries` (missing or changed files of `file_manifest`, in manifest
// order) into `cache_dir` and then into `install_dir`. The cache folder must exist.
Status download_missing_files(state::EventSink& events, const std::filesystem::path& cache_dir,
                              const std::filesystem::path& install_dir, const manifest::FileManifest& file_manifest,
                              const std::vector<manifest::FileEntry>& entries, const FileUpdateOptions& options = {});

// The second half alone: writes every entry's cache entry into the install
// folder, in list order, one at a time.
Status apply_cached_files(state::EventSink& events, const std::filesystem::path& cache_dir,
                          const std::filesystem::path& install_dir, const std::vector<manifest::FileEntry>& entries,
                          const FileMoves& moves = system_file_moves());

// The entries' keys (or the failure of each that has none), worked out once
// for both halves, and whether two entries share a key: work done ahead for
// one would then meet the other's files, so such a list is taken one entry at
// a time.
struct FileKeys {
  std::vector<Result<std::string>> keys;
  bool shared = false;
};
FileKeys file_keys_of(const std::vector<manifest::FileEntry>& entries);

// apply_cached_files with the entries' keys already known.
Status apply_cached_files(state::EventSink& events, const std::filesystem::path& cache_dir,
                          const std::filesystem::path& install_dir, const std::vector<manifest::FileEntry>& entries,
                          const FileKeys& keys, const FileMoves& moves);

}  // namespace qw::install
