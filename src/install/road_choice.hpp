// How an installation chooses its road and which files the per-file road
// fetches. The install pipeline follows these choices; the download estimate
// reads the same choices without downloading or writing anything. Blocking
// (reads installed.json and hashes local files); any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "manifest/records.hpp"
#include "state/installed_state.hpp"

namespace qw::install {

// The installed record when it names install_dir (same_install_path), else
// none. Fails with the message of load_installed_state when installed.json
// cannot be read.
Result<std::optional<state::InstalledState>> installed_record_for(std::string_view install_dir);

// The first patch in manifest order that starts from `version` (byte for
// byte), or null.
const manifest::LauncherPatch* patch_from(const manifest::LauncherManifest& manifest, std::string_view version);

// What the per-file road fetches of a file manifest.
struct FileSelection {
  std::vector<std::string> keys;     // the road file list: every listed key once, sorted, the launcher's own left out
  std::vector<std::size_t> fetched;  // file-manifest positions of the entries to fetch, in manifest order
  std::uint64_t fetched_bytes = 0;   // their declared sizes, stopping at the largest value
};

// Called after each entry is checked, with its 1-based position; its failure
// ends the selection with that failure.
using EntryChecked = std::function<Status(std::size_t position)>;

// Goes through the entries in manifest order. An unsafe path fails with its
// message, and a key listed again with another digest with "В fileManifest
// файл указан дважды с разными sha256: <key>": the file manifest contradicts
// itself. A repeated listing with the same digest, the launcher's uninstaller
// and its marker are never fetched. Every other entry is fetched unless a
// regular file in `folder` has its digest; without a folder, all of them.
// Nothing is written.
Result<FileSelection> select_files_to_fetch(const manifest::FileManifest& file_manifest,
                                            const std::optional<std::filesystem::path>& folder,
                                            const EntryChecked& after_entry = {});

}  // namespace qw::install
