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
#include "install/cached_download.hpp"
#include "manifest/records.hpp"
#include "state/installed_state.hpp"

namespace qw::install {

// The three roads; choose_road tests them from the last to the first.
enum class Road { FullPackage, Patch, PerFile };

// Who asks. The estimate reports what the install would fetch, with the
// differences it states: a blank folder counts any installed record (and an
// unreadable one counts as none), and an installed version that already is
// the manifest's takes the full package even when a patch from it is listed.
enum class Asker { Install, Estimate };

// The road and what it needs.
struct RoadChoice {
  Road road = Road::FullPackage;
  const manifest::FileManifest* file_manifest = nullptr;  // the per-file road's
  const manifest::LauncherPatch* patch = nullptr;         // the patch road's
  PackageDownload download;  // the patch or package road's cache name, label, source, digest
};

// The installed record the choice counts. For the install: the record when
// it names install_dir, failing with load_installed_state's message when
// installed.json cannot be read. For the estimate also any record when
// install_dir is blank, and none when installed.json cannot be read.
Result<std::optional<state::InstalledState>> counted_record(std::string_view install_dir, Asker asker);

// The road of the chosen package with the counted record; the choice points
// into the manifest and the package, which must outlive it. Reads nothing.
RoadChoice choose_road(const manifest::LauncherManifest& manifest, const manifest::LauncherPackage& package,
                       const std::optional<state::InstalledState>& record, Asker asker);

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
