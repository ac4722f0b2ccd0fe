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

// Any record for a blank folder text, else the record for the folder it
// names; an unreadable one counts as none.
std::optional<state::InstalledState> counted_record(const std::string& install_dir) {
  auto record = base::is_blank(install_dir) ? state::load_installed_state() : installed_record_for(install_dir);
  if (!record) return std::nullopt;
  return std::move(*record);
}

Result<DownloadEstimate> per_file_estimate(const manifest::LauncherManifest& manifest,
                                           const manifest::FileManifest& file_manifest, const std::string& folder) {
  if (auto valid = manifest::validate_file_manifest(file_manifest); !valid) return std::move(valid).take_error();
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
  auto record = counted_record(install_dir);
  std::string folder = !base::is_blank(install_dir) ? install_dir : record ? record->install_dir : "";
  if (package.file_manifest) return per_file_estimate(manifest, *package.file_manifest, folder);
  if (record) {
    const auto* patch = patch_from(manifest, record->version);
    if (patch && record->version != manifest.version) {
      state::append_log(fmt::format("estimate_download_patch version={} from={} bytes={}", manifest.version,
                                    record->version, patch->patch_size));
      return DownloadEstimate{patch->patch_size, 1};
    }
  }
  state::append_log(
      fmt::format("estimate_download_package version={} bytes={}", manifest.version, package.package_size));
  return DownloadEstimate{package.package_size, 1};
}

}  // namespace qw::install
