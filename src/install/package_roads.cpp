/*
 * Installs the client from a ZIP archive on the full-package or patch road and keeps
 * launcher-owned names out of the file list each road gives back. Both roads fetch the archive
 * through cached_download, open it and extract it; remove_launcher_leftovers then deletes the
 * launcher files the archive may have brought and filters their names out. The full road first
 * deletes the files of the record for this folder; the patch road extracts over the installed
 * client and merge_file_lists joins the previous names with the new ones.
 */
#include "install/package_roads.hpp"

#include <array>
#include <unordered_set>

#include "base/text.hpp"
#include "install/archive_extraction.hpp"
#include "install/cached_download.hpp"
#include "install/game_folder_names.hpp"
#include "install/install_paths.hpp"
#include "install/road_choice.hpp"
#include "install/uninstaller.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "state/installed_state.hpp"
#include "state/progress.hpp"

namespace qw::install {
namespace fs = std::filesystem;
using state::ProgressPhase;

namespace {

// These names sit at the top of the install folder; remove_launcher_leftovers deletes them there
// and is_launcher_file_name drops them from file lists.
constexpr std::array<std::string_view, 3> kLauncherFiles = {"play.html", "device.json", "launch_session.json"};
using base::with_forward_slashes;

Result<std::vector<std::string>> extract_and_tidy(state::EventSink& sink, const ZipArchive& archive,
                                                  const fs::path& install_dir) {
  auto extracted = extract_zip(sink, archive, install_dir);
  if (!extracted) return std::move(extracted).take_error();
  return remove_launcher_leftovers(install_dir, *extracted);
}

// "play.html", "device.json", "launch_session.json", or below ".quenwick/",
// with "\" read as "/".
bool is_launcher_file_name(std::string_view name) {
  // Compared in slash form, so "sub\x" and "sub/x" are judged alike.
  std::string slashed = with_forward_slashes(name);
  for (auto file : kLauncherFiles) {
    if (slashed == file) return true;
  }
  return lies_in_launcher_folder(slashed);
}

}  // namespace

std::vector<std::string> remove_launcher_leftovers(const fs::path& install_dir, const std::vector<std::string>& names) {
  // Deletion failures are ignored; a leftover that cannot be removed does not fail the road.
  for (auto file : kLauncherFiles) {
    fs::path path = install_dir / file;
    if (platform::is_regular_file_no_follow(path)) platform::remove_leftover(path);
  }
  fs::path folder = install_dir / kLauncherFolderName;
  // Checked without following links, so a link with the folder's name is not treated as the folder
  // and its target tree is not removed.
  if (platform::is_folder_no_follow(folder)) (void)platform::remove_folder_tree(folder);

  std::vector<std::string> kept;
  for (const auto& name : names) {
    // Kept names keep their given order and their original separators.
    if (!is_launcher_file_name(name) && !is_launcher_game_folder_file(name)) kept.push_back(name);
  }
  return kept;
}

std::vector<std::string> merge_file_lists(const std::vector<std::string>& previous,
                                          const std::vector<std::string>& patch) {
  std::vector<std::string> merged;
  std::unordered_set<std::string> seen;
  // Previous names come first, so the earlier order survives; "bin\a.dll" and a later "bin/a.dll"
  // end up as one "bin/a.dll".
  for (const auto* list : {&previous, &patch}) {
    for (const auto& name : *list) {
      std::string slashed = with_forward_slashes(name);
      if (is_launcher_file_name(slashed) || is_launcher_game_folder_file(slashed) || climbs_in_slash_form(slashed)) {
        continue;
      }
      if (seen.insert(slashed).second) merged.push_back(std::move(slashed));
    }
  }
  return merged;
}

Status delete_previous_files(const fs::path& install_dir, const std::vector<std::string>& files) {
  CandidateFolders candidates;
  for (const auto& name : files) {
    std::string slashed = with_forward_slashes(name);
    if (is_never_scanned(slashed)) continue;
    fs::path path = platform::join_inside(install_dir, slashed);
    // An old record may list the uninstaller copy or the marker; they stay
    // until the finish replaces them, or a failing road would lose them.
    if (is_launcher_game_folder_file(path.lexically_relative(install_dir).generic_string())) continue;
    if (platform::is_regular_file(path)) {
      // The first failed deletion ends the road with that error; files already deleted stay
      // deleted.
      if (auto removed = platform::remove_file_or_empty_folder(path); !removed) return removed;
    }
    add_parent_candidate(candidates, install_dir, path);
  }
  remove_empty_candidate_folders(candidates);
  return success();
}

Result<std::vector<std::string>> install_full_package(state::EventSink& sink, const fs::path& cache_dir,
                                                      const fs::path& install_dir, const PackageDownload& package) {
  auto archive = cached_download(sink, cache_dir, package);
  if (!archive) return std::move(archive).take_error();
  // An archive that cannot be read must not cost the player the installed client.
  auto opened = ZipArchive::open(*archive);
  if (!opened) return std::move(opened).take_error();
  if (auto sent = state::emit_progress(sink, ProgressPhase::Extract, 82, "Очищаем старые файлы клиента"); !sent) {
    return std::move(sent).take_error();
  }
  // The record's files are deleted only when the record is for this folder.
  auto record = counted_record(install_dir.native(), Asker::Install);
  if (!record) return std::move(record).take_error();
  // The outer Result was checked above; the inner optional is empty when no record is counted for
  // this folder, and then nothing is deleted.
  if (*record) {
    if (auto deleted = delete_previous_files(install_dir, (*record)->files); !deleted)
      return std::move(deleted).take_error();
  }
  if (auto sent = state::emit_progress(sink, ProgressPhase::Extract, 86, "Распаковываем клиент"); !sent) {
    return std::move(sent).take_error();
  }
  // Extraction comes only after the old files are gone, so names the new archive drops do not
  // linger.
  return extract_and_tidy(sink, *opened, install_dir);
}

Result<std::vector<std::string>> install_patch_package(state::EventSink& sink, const fs::path& cache_dir,
                                                       const fs::path& install_dir, const PackageDownload& patch,
                                                       const std::vector<std::string>& previous_files) {
  auto archive = cached_download(sink, cache_dir, patch);
  if (!archive) return std::move(archive).take_error();
  // Unlike the full road, nothing is deleted here; the patch only writes over the installed files.
  if (auto sent = state::emit_progress(sink, ProgressPhase::Extract, 86, "Применяем патч клиента"); !sent) {
    return std::move(sent).take_error();
  }
  auto opened = ZipArchive::open(*archive);
  if (!opened) return std::move(opened).take_error();
  auto written = extract_and_tidy(sink, *opened, install_dir);
  if (!written) return std::move(written).take_error();
  // The merged list is what finish verifies, so files the patch left untouched are still checked.
  return merge_file_lists(previous_files, *written);
}

}  // namespace qw::install
