// The second half of the per-file update: cache entries into the install folder.
#include <fmt/format.h>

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

// The cache entry, checked once more: it must still be the file that passed its check.
Status check_cache_entry(const fs::path& cache_entry, const std::string& key, const manifest::FileEntry& entry) {
  auto opened = platform::open_if_regular_file(cache_entry);
  if (!opened) return std::move(opened).take_error();
  if (opened->kind != platform::PathKind::RegularFile) return fail("Файл не найден в кэше обновления: " + key);
  auto digest = state::sha256_open_file_hex(opened->file);
  if (!digest) return std::move(digest).take_error();
  if (!state::same_digest(*digest, entry.sha256)) {
    return fail(fmt::format("Кэш обновления повреждён: {} (ожидали {}, получили {})", key, entry.sha256, *digest));
  }
  return success();
}

Result<platform::ReplacementFile> copied_beside(const fs::path& cache_entry, const fs::path& target) {
  auto replacement = platform::ReplacementFile::begin(target, {.temporary = temporary_beside(target)});
  if (!replacement) return std::move(replacement).take_error();
  if (auto copied = platform::copy_file_contents(cache_entry, replacement->file()); !copied) {
    return std::move(copied).take_error();
  }
  return replacement;
}

// Copied beside the target, then renamed over it, so the target is either the
// old file or the whole new one, and a link at its name is replaced, never
// written through. A refused rename falls back to a copy into the file at the
// name. The copy beside goes with the replacement unless it took the name,
// also when a copy was cut short.
Status put_in_place(const fs::path& cache_entry, const fs::path& target, const std::string& key,
                    const FileMoves& moves) {
  if (auto folder = platform::create_folders(target.parent_path()); !folder) return folder;
  auto prepared = copied_beside(cache_entry, target);
  if (!prepared) {
    return fail(
        fmt::format("Не удалось подготовить файл {} из кэша {}: {}", key, cache_entry.string(), prepared.error()));
  }
  auto renamed = prepared->rename_over(moves.rename);
  if (renamed) return success();
  auto copied = moves.copy(prepared->temporary(), target);
  if (copied) return success();
  return fail(fmt::format("Не удалось применить файл {}: rename={}, copy={}", key, renamed.error(), copied.error()));
}

Status apply_entry(const fs::path& cache_dir, const fs::path& install_dir, const manifest::FileEntry& entry,
                   const FileMoves& moves) {
  auto key = state::safe_relative_path(entry.path);
  if (!key) return std::move(key).take_error();
  fs::path cache_entry = cache_dir / update_cache_name(entry.sha256, *key);
  if (auto checked = check_cache_entry(cache_entry, *key, entry); !checked) return checked;
  return put_in_place(cache_entry, platform::join_inside(install_dir, *key), *key, moves);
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
  for (std::size_t i = 0; i < n; ++i) {
    if (auto applied = apply_entry(cache_dir, install_dir, entries[i], moves); !applied) return applied;
    if (i % 40 == 0 || i == n - 1) {
      auto percent = static_cast<std::uint8_t>(82 + 6 * (i + 1) / n);
      if (auto sent = state::emit_progress(events, ProgressPhase::Install, percent,
                                           fmt::format("Применяем файлы: {}/{}", i + 1, n));
          !sent) {
        return sent;
      }
    }
  }
  state::append_log(fmt::format("download_missing_files_done count={}", n));
  return state::emit_progress(events, ProgressPhase::Verify, 88, "Проверяем скачанные файлы");
}

}  // namespace qw::install
