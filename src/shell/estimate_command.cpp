// estimate_download: how much the install pipeline's road would download, by
// the sizes the manifest declares. It hashes the installed files on the
// per-file road, so it runs as a task like the long commands: the window
// stays responsive while a large client is read.
#include <fmt/format.h>

#include <unordered_set>

#include "base/saturating_add.hpp"
#include "base/text.hpp"
#include "install/install.hpp"
#include "json/json_reader.hpp"
#include "manifest/manifest.hpp"
#include "platform/paths.hpp"
#include "shell/command_arguments.hpp"
#include "shell/command_bodies.hpp"
#include "state/installed_state.hpp"
#include "state/launcher_log.hpp"
#include "state/safe_paths.hpp"
#include "state/state.hpp"

namespace qw::shell {
namespace {

namespace fs = std::filesystem;

struct DownloadEstimate {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

// The record counts for a blank folder text, or for the folder it names; an unreadable one counts as none.
std::optional<state::InstalledState> counted_record(const std::string& install_dir) {
  auto record = state::load_installed_state();
  if (!record || !*record) return std::nullopt;
  if (!base::is_blank(install_dir) && !install::same_install_path((*record)->install_dir, install_dir)) {
    return std::nullopt;
  }
  return std::move(**record);
}

bool needs_download(const fs::path& path, const manifest::FileEntry& entry) {
  return !state::regular_file_has_digest(path, entry.sha256);
}

Result<DownloadEstimate> per_file_estimate(const manifest::LauncherManifest& manifest,
                                           const manifest::FileManifest& file_manifest, const std::string& folder) {
  if (auto valid = manifest::validate_file_manifest(file_manifest); !valid) return valid.take_error();
  DownloadEstimate estimate;
  // The road fetches a file listed twice once and never the launcher's own files.
  std::unordered_set<std::string> seen_keys;
  seen_keys.reserve(file_manifest.files.size());
  for (const auto& entry : file_manifest.files) {
    auto key = state::file_key(entry.path);
    if (!key) return key.take_error();
    if (install::is_launcher_game_folder_file(*key) || !seen_keys.insert(std::move(*key)).second) continue;
    bool counts = true;
    if (!folder.empty()) {
      auto relative = state::safe_relative_path(entry.path);
      if (!relative) return relative.take_error();
      counts = needs_download(platform::join_inside(fs::path(folder), *relative), entry);
    }
    if (counts) {
      estimate.bytes = base::saturating_add(estimate.bytes, entry.size);
      ++estimate.files;
    }
  }
  state::append_log(fmt::format("estimate_download version={} files={} bytes={} install_dir={}", manifest.version,
                                estimate.files, estimate.bytes, folder.empty() ? "<empty>" : folder));
  return estimate;
}

Result<DownloadEstimate> estimate_download(const manifest::LauncherManifest& manifest, const std::string& install_dir) {
  if (auto valid = manifest::validate_manifest(manifest); !valid) return valid.take_error();
  auto chosen = manifest::choose_package(manifest);
  if (!chosen) return chosen.take_error();
  const manifest::LauncherPackage& package = chosen->get();
  auto record = counted_record(install_dir);
  std::string folder = !base::is_blank(install_dir) ? install_dir : record ? record->install_dir : "";
  if (package.file_manifest) return per_file_estimate(manifest, *package.file_manifest, folder);
  if (record && !manifest.patches.empty()) {
    for (const auto& patch : manifest.patches) {
      if (patch.from_version != record->version) continue;
      if (record->version == manifest.version) break;
      state::append_log(fmt::format("estimate_download_patch version={} from={} bytes={}", manifest.version,
                                    record->version, patch.patch_size));
      return DownloadEstimate{patch.patch_size, 1};
    }
  }
  state::append_log(
      fmt::format("estimate_download_package version={} bytes={}", manifest.version, package.package_size));
  return DownloadEstimate{package.package_size, 1};
}

}  // namespace

CommandResult estimate_download_command(const LauncherContext&, nlohmann::json&& arguments) {
  CommandArguments args("estimate_download", arguments);
  auto manifest =
      args.read("manifest", [](const nlohmann::json& value) { return manifest::launcher_manifest_from_value(value); });
  if (!manifest) return manifest.take_error();
  auto install_dir = args.text("installDir");
  if (!install_dir) return install_dir.take_error();
  release_arguments(arguments);
  auto estimate = estimate_download(*manifest, *install_dir);
  if (!estimate) return estimate.take_error();
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["bytes"] = estimate->bytes;
  answer["files"] = estimate->files;
  return json::to_compact_text(answer);
}

}  // namespace qw::shell
