/*
 * Works out how many bytes and files an install or update would download, by following the road
 * the pipeline would choose. The manifest is validated first, then the package is chosen, then the
 * installed record is read. The per-file road counts what select_files_to_fetch picks from the
 * folder, the patch road counts the listed patch, and the full-package road counts the package.
 * Each road writes its own log line before it answers.
 */
#include "install/download_estimate.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "base/text.hpp"
#include "install/road_choice.hpp"
#include "manifest/validation.hpp"
#include "state/installed_state.hpp"
#include "state/launcher_log.hpp"

namespace qw::install {
namespace {

// The chosen package was validated with its file manifest, so nothing is checked again here.
Result<DownloadEstimate> per_file_estimate(const manifest::LauncherManifest& manifest,
                                           const manifest::FileManifest& file_manifest, const std::string& folder) {
  // An empty folder passes no folder to the selection, so nothing is looked at there and every
  // listed file counts.
  std::optional<std::filesystem::path> looked_into;
  if (!folder.empty()) looked_into = std::filesystem::path(folder);
  auto selection = select_files_to_fetch(file_manifest, looked_into);
  if (!selection) return std::move(selection).take_error();
  DownloadEstimate estimate{selection->fetched_bytes, selection->fetched.size()};
  state::append_log(fmt::format("estimate_download version={} files={} bytes={} install_dir={}", manifest.version,
                                estimate.files, estimate.bytes, folder.empty() ? "<empty>" : folder));
  return estimate;
}

}  // namespace

Result<DownloadEstimate> estimate_download(const manifest::LauncherManifest& manifest, const std::string& install_dir) {
  if (auto valid = manifest::validate_manifest(manifest); !valid) return std::move(valid).take_error();
  auto chosen = manifest::choose_package(manifest);
  if (!chosen) return std::move(chosen).take_error();
  const manifest::LauncherPackage& package = chosen->get();
  auto counted = counted_record(install_dir, Asker::Estimate);  // an unreadable record counts as none
  std::optional<state::InstalledState> record = counted ? std::move(*counted) : std::nullopt;
  const RoadChoice choice = choose_road(manifest, package, record, Asker::Estimate);
  switch (choice.road) {
    case Road::PerFile: {
      // A blank install_dir falls back to the record's folder; with neither, the empty text leads
      // the per-file selection to look into no folder.
      std::string folder = !base::is_blank(install_dir) ? install_dir : record ? record->install_dir : "";
      return per_file_estimate(manifest, *choice.file_manifest, folder);
    }
    // The patch road logs the installed version it patches from and answers with the patch's
    // declared size as one file.
    case Road::Patch:
      state::append_log(fmt::format("estimate_download_patch version={} from={} bytes={}", manifest.version,
                                    record->version, choice.patch->patch_size));
      return DownloadEstimate{choice.patch->patch_size, 1};
    case Road::FullPackage: break;
  }
  state::append_log(
      fmt::format("estimate_download_package version={} bytes={}", manifest.version, package.package_size));
  return DownloadEstimate{package.package_size, 1};
}

}  // namespace qw::install
