// The second half of the per-file update: cache entries into the install folder.
#include <fmt/format.h>

#include "install/file_update.hpp"
#include "install/game_folder_names.hpp"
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

// "<target file name>.quenwick-tmp" beside the target; "file" stands in for a missing name.
fs::path temporary_beside(const fs::path& target) {
  std::string name = target.filename().string();
  if (name.empty()) name = "file";
  return target.parent_path() / (name + std::string(kTemporaryNameSuffix));
}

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

// Copy beside the target, then rename over it, so the target is either the
// old file or the whole new one; a refused rename falls back to a copy over it.
Status put_in_place(const fs::path& cache_entry, const fs::path& target, const std::string& key,
                    const FileMoves& moves) {
  if (auto folder = platform::create_folders(target.parent_path()); !folder) return folder;
  fs::path temporary = temporary_beside(target);
  (void)platform::remove_file_or_empty_folder(temporary);
  if (auto copied = moves.copy(cache_entry, temporary); !copied) {
    (void)platform::remove_file_or_empty_folder(temporary);  // a copy cut short must not stay in the game folder
    return fail(
        fmt::format("Не удалось подготовить файл {} из кэша {}: {}", key, cache_entry.string(), copied.error()));
  }
  auto renamed = moves.rename(temporary, target);
  if (renamed) return success();
  auto copied = moves.copy(temporary, target);
  (void)platform::remove_file_or_empty_folder(temporary);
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
  moves.rename = [](const fs::path& from, const fs::path& to) { return platform::rename_replacing(from, to); };
  moves.copy = [](const fs::path& from, const fs::path& to) { return platform::copy_file_over(from, to); };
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
