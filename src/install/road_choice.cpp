#include "install/road_choice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "base/in_order.hpp"
#include "base/saturating_add.hpp"
#include "base/text.hpp"
#include "install/install_paths.hpp"
#include "install/uninstaller.hpp"
#include "platform/paths.hpp"
#include "state/safe_paths.hpp"
#include "state/sha256.hpp"

namespace qw::install {
namespace {

namespace fs = std::filesystem;
using manifest::FileEntry;

// Digest of every file key seen so far, as the file manifest writes it. A key
// listed again with the same digest adds nothing (one fetch, one write); with
// another digest the file manifest contradicts itself and nothing may be
// downloaded. The keys end up as the road file list.
using ListedDigests = std::unordered_map<std::string, std::string_view>;

// The key as kept for its first listing, null for a repeat of it.
Result<const std::string*> first_listing(ListedDigests& listed, std::string key, const FileEntry& entry) {
  auto [found, inserted] = listed.try_emplace(std::move(key), entry.sha256);
  if (inserted) return &found->first;
  if (state::same_digest(found->second, entry.sha256)) return nullptr;
  return fail("В fileManifest файл указан дважды с разными sha256: " + found->first);
}

// The keys moved out of the map, without the launcher's own files.
std::vector<std::string> sorted_client_keys(ListedDigests& listed) {
  std::vector<std::string> keys;
  keys.reserve(listed.size());
  while (!listed.empty()) {
    auto node = listed.extract(listed.begin());
    if (!is_launcher_game_folder_file(node.key())) keys.push_back(std::move(node.key()));
  }
  // One sort instead of a tree of 100,000 nodes; lookups then search it.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// An entry as looked at ahead of its turn: its key, and whether the file in
// the folder still has the manifest's content (one that cannot be hashed is
// fetched again). The launcher's own files are not looked at.
struct LookedAt {
  Result<std::string> key;
  bool current = false;
};

LookedAt look_at(const std::optional<fs::path>& folder, const FileEntry& entry) {
  LookedAt looked{state::safe_relative_path(entry.path)};
  if (looked.key && folder && !is_launcher_game_folder_file(*looked.key)) {
    looked.current = state::regular_file_has_digest(platform::join_inside(*folder, *looked.key), entry.sha256);
  }
  return looked;
}

// The first patch in manifest order that starts from `version` (byte for byte), or null.
const manifest::LauncherPatch* first_patch_from(const manifest::LauncherManifest& manifest, std::string_view version) {
  for (const auto& patch : manifest.patches) {
    if (patch.from_version == version) return &patch;
  }
  return nullptr;
}

}  // namespace

Result<std::optional<state::InstalledState>> counted_record(std::string_view install_dir, Asker asker) {
  const bool any_record = asker == Asker::Estimate && base::is_blank(install_dir);
  auto record = state::load_installed_state();
  if (!record) {
    if (asker == Asker::Estimate) return std::optional<state::InstalledState>{};
    return std::move(record).take_error();
  }
  if (*record && !any_record && !same_install_path((*record)->install_dir, install_dir)) {
    return std::optional<state::InstalledState>{};
  }
  return record;
}

RoadChoice choose_road(const manifest::LauncherManifest& manifest, const manifest::LauncherPackage& package,
                       const std::optional<state::InstalledState>& record, Asker asker) {
  RoadChoice choice;
  if (package.file_manifest) {
    choice.road = Road::PerFile;
    choice.file_manifest = &*package.file_manifest;
    return choice;
  }
  const manifest::LauncherPatch* patch = record ? first_patch_from(manifest, record->version) : nullptr;
  if (patch && asker == Asker::Estimate && record->version == manifest.version) patch = nullptr;
  if (patch) {
    choice.road = Road::Patch;
    choice.patch = patch;
    choice.download = {fmt::format("QuenwickPatch-{}-{}.zip", record->version, manifest.version),
                       std::string(kClientPatchLabel), patch->patch_url, patch->patch_sha256};
    return choice;
  }
  choice.road = Road::FullPackage;
  choice.download = {fmt::format("QuenwickClient-{}.zip", manifest.version), std::string(kClientPackageLabel),
                     package.package_url, package.package_sha256};
  return choice;
}

Result<FileSelection> select_files_to_fetch(const manifest::FileManifest& file_manifest,
                                            const std::optional<fs::path>& folder, const EntryChecked& after_entry) {
  FileSelection selection;
  ListedDigests listed;
  const std::size_t n = file_manifest.files.size();
  listed.reserve(n);
  // The files are hashed side by side, ahead of their turn; the entries are
  // taken in manifest order. Without a folder nothing is read.
  auto taken = base::map_in_order<LookedAt>(
      n, [&](std::size_t i) { return look_at(folder, file_manifest.files[i]); },
      [&](std::size_t i, LookedAt&& looked) -> Status {
        const FileEntry& entry = file_manifest.files[i];
        if (!looked.key) return std::move(looked.key).take_error();
        // The launcher writes its own uninstaller and marker: such entries are passed over.
        const bool launchers_own = is_launcher_game_folder_file(*looked.key);
        auto first = first_listing(listed, std::move(*looked.key), entry);
        if (!first) return std::move(first).take_error();
        if (*first != nullptr && !launchers_own && !looked.current) {
          selection.fetched.push_back(i);
          selection.fetched_bytes = base::saturating_add(selection.fetched_bytes, entry.size);
        }
        if (after_entry) return after_entry(i + 1);
        return success();
      },
      folder ? 0 : 1);
  if (!taken) return std::move(taken).take_error();
  selection.keys = sorted_client_keys(listed);
  return selection;
}

}  // namespace qw::install
