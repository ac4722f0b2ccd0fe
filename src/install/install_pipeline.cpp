/*
 * Runs one install, update or repair of the game client and gives the new installed record.
 * install_update logs around install_update_task, which takes the operation guard, validates the
 * manifest, picks the platform package, refuses a blank or protected folder, reads the record
 * counted for that folder and lets choose_road pick a road. take_road sends control to the
 * per-file road (scan, download of missing files, deletion of dropped files), a patch or the full
 * package; each returns the list of installed names. finish resolves the start file against that
 * list, hashes every listed file, saves the record and writes the launcher's own files, with
 * progress climbing from 4 to 100.
 */
#include "install/install_pipeline.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "install/install.hpp"
#include "manifest/validation.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "state/device_identity.hpp"
#include "state/launcher_log.hpp"
#include "state/safe_paths.hpp"
#include "state/state.hpp"

namespace qw::install {
namespace {

namespace fs = std::filesystem;
using manifest::FileEntry;
using manifest::FileManifest;
using manifest::LauncherManifest;
using manifest::LauncherPackage;
using state::ProgressPhase;

// The percent is narrowed to one byte; every caller in this file passes a value from 0 to 100, so
// the cast does not wrap.
Status progress(state::EventSink& events, ProgressPhase phase, int percent, std::string_view message) {
  return state::emit_progress(events, phase, static_cast<std::uint8_t>(percent), message);
}

// Without a file manifest the log shows the package's own size and zero files; with one, the file
// count and the sum of the listed sizes replace them.
void log_package(const LauncherManifest& manifest, const LauncherPackage& package) {
  std::size_t files = 0;
  std::uint64_t bytes = package.package_size;
  if (package.file_manifest) {
    files = package.file_manifest->files.size();
    bytes = manifest::total_size(package.file_manifest->files);
  }
  state::append_log(fmt::format("install_update_package version={} files={} bytes={} file_manifest={}",
                                manifest.version, files, bytes, package.file_manifest ? "true" : "false"));
}

// The cache folder is created and hidden before any road uses it; a failure to locate or create it
// ends the install before anything is downloaded.
Result<fs::path> prepared_cache_dir() {
  auto cache_dir = state::launcher_cache_dir();
  if (!cache_dir) return std::move(cache_dir).take_error();
  if (auto created = platform::create_folders(*cache_dir); !created) return std::move(created).take_error();
  state::hide_path(*cache_dir);
  return cache_dir;
}

// The queued entries; when every entry is queued (a first install) the file
// manifest's own list serves, so 100,000 entries are not held twice.
const std::vector<FileEntry>& queued_entries(const FileManifest& file_manifest, const std::vector<std::size_t>& queue,
                                             std::vector<FileEntry>& copies) {
  // The returned reference points either into file_manifest or into copies, so the caller must
  // keep both alive while it uses the entries; copies is filled only when a subset is queued.
  if (queue.size() == file_manifest.files.size()) return file_manifest.files;
  copies.reserve(queue.size());
  for (std::size_t position : queue) copies.push_back(file_manifest.files[position]);
  return copies;
}

Result<FileSelection> scan_file_manifest(state::EventSink& events, const fs::path& install_dir,
                                         const FileManifest& file_manifest) {
  const std::size_t n = file_manifest.files.size();
  // Reports at checked counts 1, 41, 81 and so on, and at the last one; k counts from 1. Percent
  // is 8 + 18k/n, capped at 26: with n = 1000 and k = 401, 7218 / 1000 = 7 gives 15, and k = n
  // gives 26.
  auto report_checked = [&events, n](std::size_t k) -> Status {
    if ((k - 1) % 40 != 0 && k != n) return success();
    int percent = static_cast<int>(std::min<std::size_t>(8 + 18 * k / n, 26));
    return progress(events, ProgressPhase::Verify, percent, "Проверяем локальные файлы");
  };
  // fetched holds positions into file_manifest.files; keys are the names the road hands to finish,
  // and delete_dropped_files binary-searches them, so they come sorted.
  auto scan = select_files_to_fetch(file_manifest, install_dir, report_checked);
  if (!scan) return std::move(scan).take_error();
  state::append_log(fmt::format("file_manifest_scan install_dir={} total={} missing={} missing_bytes={}",
                                install_dir.string(), n, scan->fetched.size(), scan->fetched_bytes));
  return scan;
}

// Deletes what the previous installation of this folder listed and the file
// manifest no longer does, then the folders that emptied, deepest first.
Status delete_dropped_files(const fs::path& install_dir, const state::InstalledState& record,
                            const std::vector<std::string>& keys) {
  CandidateFolders candidates;
  for (const auto& name : record.files) {
    if (climbs_in_slash_form(name)) continue;  // the full road lists such archive names
    if (is_launcher_game_folder_file(name)) continue;
    // A key is already in its safe form: the same rule taken again gives it back.
    auto key = state::safe_relative_path(name);
    if (!key) return std::move(key).take_error();
    // A name the file manifest still lists is kept, whatever its state on disk.
    if (std::binary_search(keys.begin(), keys.end(), *key)) continue;
    fs::path path = platform::join_inside(install_dir, *key);
    // Only a regular file is removed, but the parent is noted as a candidate either way, so a
    // folder left empty by an earlier run is still removed.
    if (platform::is_regular_file(path)) {
      if (auto removed = platform::remove_file_or_empty_folder(path); !removed) return removed;
    }
    add_parent_candidate(candidates, install_dir, path);
  }
  // Runs once after the loop, so folders emptied by several deletions are checked only after all
  // of them.
  remove_empty_candidate_folders(candidates);
  return success();
}

// Downloads happen before anything is deleted, so a failed download leaves the previous client's
// files where they were. Without a record nothing is deleted, since there is no earlier list to
// compare against. The scan's keys become the installed file list.
Result<std::vector<std::string>> per_file_road(state::EventSink& events, const fs::path& install_dir,
                                               const FileManifest& file_manifest,
                                               const std::optional<state::InstalledState>& record,
                                               const fs::path& cache_dir, const FileUpdateOptions& options) {
  fs::path files_dir = cache_dir / state::kFileCacheFolderName;
  if (auto created = platform::create_folders(files_dir); !created) return std::move(created).take_error();
  state::hide_path(files_dir);
  auto scan = scan_file_manifest(events, install_dir, file_manifest);
  if (!scan) return std::move(scan).take_error();
  // The download count is reported at 28, then only the queued entries are fetched into the cache
  // folder and placed into install_dir.
  if (!scan->fetched.empty()) {
    if (auto sent = progress(events, ProgressPhase::Download, 28,
                             fmt::format("Нужно скачать файлов: {}", scan->fetched.size()));
        !sent) {
      return std::move(sent).take_error();
    }
    std::vector<FileEntry> copies;
    const auto& entries = queued_entries(file_manifest, scan->fetched, copies);
    if (auto fetched = download_missing_files(events, files_dir, install_dir, file_manifest, entries, options);
        !fetched) {
      return std::move(fetched).take_error();
    }
  } else if (auto sent = progress(events, ProgressPhase::Verify, 94, "Все файлы клиента актуальны"); !sent) {
    return std::move(sent).take_error();
  }
  if (record) {
    if (auto deleted = delete_dropped_files(install_dir, *record, scan->keys); !deleted)
      return std::move(deleted).take_error();
  }
  return std::move(scan->keys);
}

Result<std::vector<std::string>> take_road(state::EventSink& events, const RoadChoice& choice,
                                           const fs::path& install_dir,
                                           const std::optional<state::InstalledState>& record,
                                           const fs::path& cache_dir, const FileUpdateOptions& options) {
  // FullPackage leaves the switch and falls through to the call after it; so does any road value
  // not listed here.
  switch (choice.road) {
    case Road::PerFile:
      if (auto sent = progress(events, ProgressPhase::Verify, 8, "Проверяем файлы клиента"); !sent) {
        return std::move(sent).take_error();
      }
      // Dereferences the chosen file manifest; this road presumes choose_road set one.
      return per_file_road(events, install_dir, *choice.file_manifest, record, cache_dir, options);
    case Road::Patch:
      if (auto sent = progress(events, ProgressPhase::Prepare, 8, "Найдено маленькое обновление"); !sent) {
        return std::move(sent).take_error();
      }
      // Dereferences record: the patch road presumes an installed record exists and passes its
      // file list for merging.
      return install_patch_package(events, cache_dir, install_dir, choice.download, record->files);
    case Road::FullPackage: break;
  }
  return install_full_package(events, cache_dir, install_dir, choice.download);
}

// Entry point, verification, the new record saved, then the launcher's own files.
Result<state::InstalledState> finish(state::EventSink& events, const LauncherManifest& manifest,
                                     const LauncherPackage& package, const std::string& install_dir_text,
                                     std::vector<std::string> files) {
  fs::path install_dir(install_dir_text);
  // The resolved entry point may differ from the manifest's, such as a listed file of the same
  // name in a subfolder.
  auto entry_point = resolve_entry_point(install_dir, package.entry_point, files);
  if (!entry_point) return std::move(entry_point).take_error();
  fs::path start_file = platform::join_inside(install_dir, *entry_point);
  // Checked again on disk, since a resolved name from the list is not proof that the file was
  // written.
  if (!platform::something_exists_at(start_file)) {
    return fail("После распаковки не найден файл запуска: " + start_file.string());
  }
  // Any missing or unreadable listed file fails here, before any record is saved.
  auto hashes = verify_installed_files(events, install_dir, files);
  if (!hashes) return std::move(hashes).take_error();

  state::InstalledState record;
  record.version = manifest.version;
  record.package_sha256 = package.package_sha256;
  record.entry_point = *entry_point;
  record.launch_args = package.launch_args;
  record.install_dir = install_dir_text;
  // Stored as a text of Unix seconds.
  record.updated_at_utc = base::unix_seconds_string();
  record.files = std::move(files);
  record.launch_session_url = manifest.launch_session_url;
  record.security_event_url = manifest.security_event_url;
  record.file_hashes = std::move(*hashes);
  auto record_path = state::installed_state_path();
  if (!record_path) return std::move(record_path).take_error();
  // The record is saved before the launcher files are written, so a failure in the steps below
  // leaves the new record on disk.
  if (auto saved = state::save_installed_state(*record_path, record); !saved) return std::move(saved).take_error();

  // Unhiding comes before the device file and the uninstaller copy are written into the folder.
  unhide_install_dir(install_dir);
  if (auto device = state::write_device_file(install_dir_text); !device) return std::move(device).take_error();
  if (auto copied = install_uninstaller(install_dir); !copied) return std::move(copied).take_error();
  if (auto sent = progress(events, ProgressPhase::Done, 100, "Клиент установлен"); !sent)
    return std::move(sent).take_error();
  return record;
}

}  // namespace

// The guard lives until this function returns, so every early return below releases it. A busy
// guard fails at once with the busy text instead of waiting.
Result<state::InstalledState> install_update_task(state::EventSink& events, const LauncherManifest& manifest,
                                                  const std::string& install_dir, const FileUpdateOptions& options) {
  auto guard = OperationGuard::take();
  if (!guard) return fail(std::string(kOperationBusyText));
  if (auto valid = manifest::validate_manifest(manifest); !valid) return std::move(valid).take_error();
  auto chosen = manifest::choose_package(manifest);
  if (!chosen) return std::move(chosen).take_error();
  const LauncherPackage& package = chosen->get();
  // Logged before the folder checks, so even a refused folder leaves the package line in the log.
  log_package(manifest, package);
  if (base::is_blank(install_dir)) return fail(std::string(kNoInstallFolderText));
  // The uninstaller later removes the whole game folder: never a shared one.
  if (is_protected_folder(install_dir, users_protected_folders())) return fail(protected_folder_message(install_dir));

  fs::path folder(install_dir);
  // The folder is created before the record is read, so counted_record and the roads can rely on
  // it existing.
  if (auto created = platform::create_folders(folder); !created) return std::move(created).take_error();
  // Gives a Result holding an optional record; an empty optional means no installation is counted
  // for this folder, and choose_road and the roads receive that optional as it is.
  auto record = counted_record(install_dir, Asker::Install);
  if (!record) return std::move(record).take_error();
  if (auto sent = progress(events, ProgressPhase::Prepare, 4, "Готовим папку установки"); !sent) {
    return std::move(sent).take_error();
  }
  auto cache_dir = prepared_cache_dir();
  if (!cache_dir) return std::move(cache_dir).take_error();
  // choose_road sees both the package and the record; the road it picks decides which download is
  // used.
  const RoadChoice choice = choose_road(manifest, package, *record, Asker::Install);
  auto files = take_road(events, choice, folder, *record, *cache_dir, options);
  if (!files) return std::move(files).take_error();
  return finish(events, manifest, package, install_dir, std::move(*files));
}

// Logs a start line, runs the task and, on failure, an error line with the same version; the
// task's result is returned unchanged.
Result<state::InstalledState> install_update(state::EventSink& events, const LauncherManifest& manifest,
                                             const std::string& install_dir, const FileUpdateOptions& options) {
  const std::string version = manifest.version;
  state::append_log(fmt::format("install_update version={} install_dir={}", version, install_dir));
  auto installed = install_update_task(events, manifest, install_dir, options);
  if (!installed) {
    state::append_log(fmt::format("install_update_error version={} err={}", version, installed.error()));
  }
  return installed;
}

}  // namespace qw::install
