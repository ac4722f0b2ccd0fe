// The second half of the per-file update: cache entries into the install folder.
#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/in_order.hpp"
#include "install/file_update.hpp"
#include "install/install_paths.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "state/launcher_log.hpp"
#include "state/safe_paths.hpp"
#include "state/sha256.hpp"
#include "state/state.hpp"

namespace qw::install {
namespace {

namespace fs = std::filesystem;
using state::ProgressPhase;

// A cache entry up to this size is read whole and checked before anything is
// written for it; a larger one is checked while it is copied, so its bytes
// are read once either way.
constexpr std::uintmax_t kReadWholeBytes = platform::kReadChunkBytes;

Error corrupted_cache(const std::string& key, const manifest::FileEntry& entry, const std::string& digest) {
  return Error{fmt::format("Кэш обновления повреждён: {} (ожидали {}, получили {})", key, entry.sha256, digest)};
}

// An entry made ready ahead of its turn: its cache entry checked once more
// and copied beside the target, the copy closed, waiting for the rename that
// makes it the target. Dropped unused, it takes its copy away with it.
struct ReadyEntry {
  Status problem = success();  // the entry's failure, reported in its turn
  std::string key;
  fs::path target;
  std::optional<platform::ReplacementFile> beside;
};

// A small cache entry's bytes, checked; or nothing for a larger one.
struct CacheEntryRead {
  fs::path path;
  std::optional<std::string> bytes;
  unsigned permissions = 0;
};

Result<CacheEntryRead> read_cache_entry(const fs::path& cache_dir, const std::string& key,
                                        const manifest::FileEntry& entry) {
  CacheEntryRead read{cache_dir / update_cache_name(entry.sha256, key)};
  auto opened = platform::open_if_regular_file(read.path);
  if (!opened) return std::move(opened).take_error();
  if (opened->kind != platform::PathKind::RegularFile) return fail("Файл не найден в кэше обновления: " + key);
  if (opened->size > kReadWholeBytes) return read;
  std::string bytes;
  bytes.reserve(opened->size);
  state::Sha256 digest;
  auto whole = platform::read_open_file_chunks(opened->file, [&](std::string_view chunk) {
    digest.update(chunk);
    bytes.append(chunk);
  });
  if (!whole) return std::move(whole).take_error();
  if (std::string found = digest.hex(); !state::same_digest(found, entry.sha256)) {
    return corrupted_cache(key, entry, found);
  }
  read.bytes = std::move(bytes);
  read.permissions = opened->permissions;
  return read;
}

// The new content beside the target: a small entry's bytes as read, a larger
// one copied, with the digest of what was copied left in `copied_digest`.
Result<platform::ReplacementFile> written_beside(const CacheEntryRead& read, const fs::path& target,
                                                 std::string& copied_digest) {
  auto replacement = platform::ReplacementFile::begin(target, {.temporary = temporary_beside(target)});
  if (!replacement) return replacement;
  platform::FileHandle& file = replacement->file();
  if (read.bytes) {
    if (auto marked = file.add_permission_bits(read.permissions); !marked) return std::move(marked).take_error();
    if (auto written = file.write_all(*read.bytes); !written) return std::move(written).take_error();
  } else {
    state::Sha256 digest;
    if (auto copied =
            platform::copy_file_contents(read.path, file, [&](std::string_view chunk) { digest.update(chunk); });
        !copied) {
      return std::move(copied).take_error();
    }
    copied_digest = digest.hex();
  }
  if (auto closed = file.close(); !closed) return std::move(closed).take_error();
  return replacement;
}

// Everything of an entry but the rename, in the order of its checks. Runs
// ahead of the entry's turn on another thread, so it writes only beside the
// target, never at it.
ReadyEntry ready_entry(const fs::path& cache_dir, const fs::path& install_dir, const Result<std::string>& key,
                       const manifest::FileEntry& entry) {
  if (!key) return {fail(key.error())};
  ReadyEntry ready{success(), *key, platform::join_inside(install_dir, *key)};
  auto read = read_cache_entry(cache_dir, ready.key, entry);
  if (!read) return {std::move(read).take_error()};
  if (auto folder = platform::create_folders(ready.target.parent_path()); !folder) return {folder};
  std::string copied_digest;
  auto beside = written_beside(*read, ready.target, copied_digest);
  if (!beside) {
    return {fail(
        fmt::format("Не удалось подготовить файл {} из кэша {}: {}", ready.key, read->path.string(), beside.error()))};
  }
  // A larger entry is checked once copied; a mismatch takes its copy away with it.
  if (!read->bytes && !state::same_digest(copied_digest, entry.sha256)) {
    return {corrupted_cache(ready.key, entry, copied_digest)};
  }
  ready.beside.emplace(std::move(*beside));
  return ready;
}

// The copy beside the target renamed over it, so the target is either the old
// file or the whole new one, and a link at its name is replaced, never
// written through. A refused rename falls back to a copy into the file at the
// name. The copy beside goes with the entry unless it took the name.
Status put_in_place(ReadyEntry& ready, const FileMoves& moves) {
  if (!ready.problem) return ready.problem;
  auto renamed = ready.beside->rename_over(moves.rename);
  if (renamed) return success();
  auto copied = moves.copy(ready.beside->temporary(), ready.target);
  if (copied) return success();
  return fail(
      fmt::format("Не удалось применить файл {}: rename={}, copy={}", ready.key, renamed.error(), copied.error()));
}

}  // namespace

std::string update_cache_name(std::string_view expected_digest, std::string_view file_key) {
  return fmt::format("{}-{}", expected_digest, state::sha256_hex(file_key));
}

FileMoves system_file_moves() {
  FileMoves moves;
  moves.rename = platform::rename_replacing;
  moves.copy = platform::copy_file_in_place;
  return moves;
}

FileKeys file_keys_of(const std::vector<manifest::FileEntry>& entries) {
  FileKeys found;
  found.keys.reserve(entries.size());
  for (const auto& entry : entries) found.keys.push_back(state::safe_relative_path(entry.path));
  std::unordered_set<std::string_view> seen;
  seen.reserve(entries.size());
  for (const auto& key : found.keys) {
    if (key && !seen.insert(*key).second) found.shared = true;
  }
  return found;
}

Status apply_cached_files(state::EventSink& events, const fs::path& cache_dir, const fs::path& install_dir,
                          const std::vector<manifest::FileEntry>& entries, const FileMoves& moves) {
  return apply_cached_files(events, cache_dir, install_dir, entries, file_keys_of(entries), moves);
}

Status apply_cached_files(state::EventSink& events, const fs::path& cache_dir, const fs::path& install_dir,
                          const std::vector<manifest::FileEntry>& entries, const FileKeys& keys,
                          const FileMoves& moves) {
  if (auto sent = state::emit_progress(events, ProgressPhase::Install, 82, "Применяем обновление клиента"); !sent) {
    return sent;
  }
  const std::size_t n = entries.size();
  // Each entry is made ready beside its target ahead of its turn, on other
  // threads; the renames that put them in place go one after another in list
  // order, so an entry that fails leaves every later target untouched.
  auto applied = base::map_in_order<ReadyEntry>(
      n, [&](std::size_t i) { return ready_entry(cache_dir, install_dir, keys.keys[i], entries[i]); },
      [&](std::size_t i, ReadyEntry&& ready) -> Status {
        if (auto placed = put_in_place(ready, moves); !placed) return placed;
        if (i % 40 != 0 && i != n - 1) return success();
        auto percent = static_cast<std::uint8_t>(82 + 6 * (i + 1) / n);
        return state::emit_progress(events, ProgressPhase::Install, percent,
                                    fmt::format("Применяем файлы: {}/{}", i + 1, n));
      },
      keys.shared ? 1 : kReadyingThreads);
  if (!applied) return applied;
  state::append_log(fmt::format("download_missing_files_done count={}", n));
  return state::emit_progress(events, ProgressPhase::Verify, 88, "Проверяем скачанные файлы");
}

}  // namespace qw::install
