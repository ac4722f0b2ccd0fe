#include "install/road_choice.hpp"

#include <algorithm>
#include <unordered_map>

#include "base/saturating_add.hpp"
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

// True for the first listing of the key, false for a repeat of it.
Result<bool> first_listing(ListedDigests& listed, std::string key, const FileEntry& entry) {
  auto [found, inserted] = listed.try_emplace(std::move(key), entry.sha256);
  if (inserted) return true;
  if (state::same_digest(found->second, entry.sha256)) return false;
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

// Whether the file in the folder still has the manifest's content; one that
// cannot be hashed is fetched again.
bool is_current(const std::optional<fs::path>& folder, const std::string& relative, const FileEntry& entry) {
  return folder && state::regular_file_has_digest(platform::join_inside(*folder, relative), entry.sha256);
}

}  // namespace

Result<std::optional<state::InstalledState>> installed_record_for(std::string_view install_dir) {
  auto record = state::load_installed_state();
  if (!record) return std::move(record).take_error();
  if (*record && !same_install_path((*record)->install_dir, install_dir)) return std::optional<state::InstalledState>{};
  return record;
}

const manifest::LauncherPatch* patch_from(const manifest::LauncherManifest& manifest, std::string_view version) {
  for (const auto& patch : manifest.patches) {
    if (patch.from_version == version) return &patch;
  }
  return nullptr;
}

Result<FileSelection> select_files_to_fetch(const manifest::FileManifest& file_manifest,
                                            const std::optional<fs::path>& folder, const EntryChecked& after_entry) {
  FileSelection selection;
  ListedDigests listed;
  const std::size_t n = file_manifest.files.size();
  listed.reserve(n);
  for (std::size_t k = 1; k <= n; ++k) {
    const FileEntry& entry = file_manifest.files[k - 1];
    auto relative = state::safe_relative_path(entry.path);
    if (!relative) return std::move(relative).take_error();
    auto key = state::file_key(entry.path);
    if (!key) return std::move(key).take_error();
    // The launcher writes its own uninstaller and marker: such entries are passed over.
    const bool launchers_own = is_launcher_game_folder_file(*key);
    auto first = first_listing(listed, std::move(*key), entry);
    if (!first) return std::move(first).take_error();
    if (!launchers_own && *first && !is_current(folder, *relative, entry)) {
      selection.fetched.push_back(k - 1);
      selection.fetched_bytes = base::saturating_add(selection.fetched_bytes, entry.size);
    }
    if (after_entry) {
      if (auto reported = after_entry(k); !reported) return std::move(reported).take_error();
    }
  }
  selection.keys = sorted_client_keys(listed);
  return selection;
}

}  // namespace qw::install
