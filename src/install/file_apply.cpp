// The second half of the per-file update: cache entries into the install folder.
#include <fmt/format.h>

#include <optional>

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

// A cache entry up to this size is read whole and checked ahead of its turn;
// a larger one is checked while it is copied, so its bytes are read once.
// At most kInOrderWindow entries wait read, so this bounds what they hold.
constexpr std::uintmax_t kReadAheadBytes = 16 * 1024;

Error corrupted_cache(const std::string& key, const manifest::FileEntry& entry, const std::string& digest) {
  return Error{fmt::format("Кэш обновления повреждён: {} (ожидали {}, получили {})", key, entry.sha256, digest)};
}

// An entry's cache entry, looked at (and when small read and checked once
// more) ahead of its turn; nothing in the game folder is touched for it.
struct CheckedEntry {
  Status problem = success();  // the entry's failure, reported in its turn
  std::string key;
  fs::path cache_entry;
  std::optional<std::string> bytes;  // a small entry's bytes, already checked
  unsigned permissions = 0;
};

CheckedEntry check_cache_entry(const fs::path& cache_dir, const manifest::FileEntry& entry) {
  CheckedEntry checked;
  auto key = state::safe_relative_path(entry.path);
  if (!key) return {std::move(key).take_error()};
  checked.key = std::move(*key);
  checked.cache_entry = cache_dir / update_cache_name(entry.sha256, checked.key);
  auto opened = platform::open_if_regular_file(checked.cache_entry);
  if (!opened) return {std::move(opened).take_error()};
  if (opened->kind != platform::PathKind::RegularFile) return {fail("Файл не найден в кэше обновления: " + checked.key)};
  if (opened->size > kReadAheadBytes) return checked;
  std::string bytes;
  bytes.reserve(opened->size);
  state::Sha256 digest;
  auto read = platform::read_open_file_chunks(opened->file, [&](std::string_view chunk) {
    digest.update(chunk);
    bytes.append(chunk);
  });
  if (!read) return {std::move(read).take_error()};
  if (std::string found = digest.hex(); !state::same_digest(found, entry.sha256)) {
    return {corrupted_cache(checked.key, entry, found)};
  }
  checked.bytes = std::move(bytes);
  checked.permissions = opened->permissions;
  return checked;
}

// The new content beside the target: a small entry's bytes as read, a larger
// one copied, with the digest of what was copied left in `copied_digest`.
Result<platform::ReplacementFile> written_beside(const CheckedEntry& checked, const fs::path& target,
                                                 std::string& copied_digest) {
  auto replacement = platform::ReplacementFile::begin(target, {.temporary = temporary_beside(target)});
  if (!replacement) return replacement;
  platform::FileHandle& file = replacement->file();
  if (checked.bytes) {
    if (auto marked = file.add_permission_bits(checked.permissions); !marked) return std::move(marked).take_error();
    if (auto written = file.write_all(*checked.bytes); !written) return std::move(written).take_error();
    return replacement;
  }
  state::Sha256 digest;
  if (auto copied = platform::copy_file_contents(checked.cache_entry, file,
                                                 [&](std::string_view chunk) { digest.update(chunk); });
      !copied) {
    return std::move(copied).take_error();
  }
  copied_digest = digest.hex();
  return replacement;
}

// Written beside the target, then renamed over it, so the target is either the
// old file or the whole new one, and a link at its name is replaced, never
// written through. A refused rename falls back to a copy into the file at the
// name. The copy beside goes with the replacement unless it took the name,
// also when a copy was cut short.
Status put_in_place(const fs::path& install_dir, const CheckedEntry& checked, const manifest::FileEntry& entry,
                    const FileMoves& moves) {
  if (!checked.problem) return checked.problem;
  const std::string& key = checked.key;
  const fs::path target = platform::join_inside(install_dir, key);
  if (auto folder = platform::create_folders(target.parent_path()); !folder) return folder;
  std::string copied_digest;
  auto prepared = written_beside(checked, target, copied_digest);
  if (!prepared) {
    return fail(fmt::format("Не удалось подготовить файл {} из кэша {}: {}", key, checked.cache_entry.string(),
                            prepared.error()));
  }
  // A larger entry is checked once copied; a mismatch takes its copy away with it.
  if (!checked.bytes && !state::same_digest(copied_digest, entry.sha256)) {
    return corrupted_cache(key, entry, copied_digest);
  }
  auto renamed = prepared->rename_over(moves.rename);
  if (renamed) return success();
  auto copied = moves.copy(prepared->temporary(), target);
  if (copied) return success();
  return fail(fmt::format("Не удалось применить файл {}: rename={}, copy={}", key, renamed.error(), copied.error()));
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

Status apply_cached_files(state::EventSink& events, const fs::path& cache_dir, const fs::path& install_dir,
                          const std::vector<manifest::FileEntry>& entries, const FileMoves& moves) {
  if (auto sent = state::emit_progress(events, ProgressPhase::Install, 82, "Применяем обновление клиента"); !sent) {
    return sent;
  }
  const std::size_t n = entries.size();
  // The entries are written one after another in list order; only their
  // cache entries are looked at and read ahead, on other threads.
  auto applied = base::map_in_order<CheckedEntry>(
      n, [&](std::size_t i) { return check_cache_entry(cache_dir, entries[i]); },
      [&](std::size_t i, CheckedEntry&& checked) -> Status {
        if (auto placed = put_in_place(install_dir, checked, entries[i], moves); !placed) return placed;
        if (i % 40 != 0 && i != n - 1) return success();
        auto percent = static_cast<std::uint8_t>(82 + 6 * (i + 1) / n);
        return state::emit_progress(events, ProgressPhase::Install, percent,
                                    fmt::format("Применяем файлы: {}/{}", i + 1, n));
      });
  if (!applied) return applied;
  state::append_log(fmt::format("download_missing_files_done count={}", n));
  return state::emit_progress(events, ProgressPhase::Verify, 88, "Проверяем скачанные файлы");
}

}  // namespace qw::install
