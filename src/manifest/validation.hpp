// Validation of a read manifest and the choice of this platform's package.
//
// Each check stops at its first fault and gives that fault's Russian message;
// the order of the checks decides which message a manifest with several
// faults gets. Blank means empty once Unicode white space is trimmed; values
// themselves are used untrimmed. Pure, no log lines; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "manifest/records.hpp"

namespace qw::manifest {

// The packages keys looked up, most specific first:
// "<platform>-<architecture>", "<platform>", "default".
std::array<std::string, 3> platform_package_keys();

// An absolute Windows path (drive, colon and separator, or two leading
// separators), or a ".." segment, with "/" and "\" both separating.
bool is_unsafe_entry_point(std::string_view entry_point);

Status validate_manifest(const LauncherManifest& manifest);

// The package chosen for this platform: one of the manifest's entries, held by
// reference so a file list of many files is not copied, or a package of the
// top-level fields. An entry's manifest must outlive it.
class ChosenPackage {
 public:
  static ChosenPackage entry(const LauncherPackage& entry) {
    ChosenPackage chosen;
    chosen.entry_ = &entry;
    return chosen;
  }
  static ChosenPackage top_level(LauncherPackage package) {
    ChosenPackage chosen;
    chosen.top_level_ = std::move(package);
    return chosen;
  }

  const LauncherPackage& get() const { return entry_ ? *entry_ : top_level_; }

 private:
  ChosenPackage() = default;

  const LauncherPackage* entry_ = nullptr;
  LauncherPackage top_level_;
};

// The entry for this platform, else the top-level package fields; the first
// key present decides even when its package is faulty.
Result<ChosenPackage> choose_package(const LauncherManifest& manifest);

// validate_manifest, giving the package its choice step chose, so a caller
// that needs both validates the package's file list once.
Result<ChosenPackage> validated_package(const LauncherManifest& manifest);
Status validate_package(const LauncherPackage& package);
Status validate_file_manifest(const FileManifest& file_manifest);
Status validate_launcher_update(const LauncherUpdate& update);

}  // namespace qw::manifest
