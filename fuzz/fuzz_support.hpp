// What the libFuzzer targets share: a check that stops the run with a readable
// reason, a scratch folder for the targets that go through real files, and the
// laying out of a state file in a data folder of the run's own.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.hpp"
#include "platform/result.hpp"

namespace qw::fuzz {

// Aborts with the reason, which libFuzzer then reports as a crash with the input.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// A new empty folder under the temporary folder ($TMPDIR; scripts/fuzz points
// it into memory, as every input is written and read back), removed when the
// run ends normally.
inline const std::filesystem::path& scratch_folder() {
  // Never destroyed, so the removal at exit still finds it.
  static const std::filesystem::path* folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qw-fuzz.XXXXXX").string();
    require(mkdtemp(pattern.data()) != nullptr, "the scratch folder can be created");
    return new std::filesystem::path(pattern);
  }();
  static const bool removal_registered = std::atexit([] {
                                           std::error_code ignored;
                                           std::filesystem::remove_all(*folder, ignored);
                                         }) == 0;
  (void)removal_registered;
  return *folder;
}

// Points the launcher's data folder into the scratch folder; for LLVMFuzzerInitialize.
inline void use_scratch_data_folder() { setenv("XDG_DATA_HOME", scratch_folder().c_str(), 1); }

// Empties the state file's folder and writes the bytes as the file, so each
// input meets the same data folder; gives the file's path.
inline std::filesystem::path lay_fresh_state_file(const Result<std::filesystem::path>& resolved,
                                                  std::string_view bytes) {
  require(resolved.ok(), "the data folder resolves");
  const std::filesystem::path& path = *resolved;
  std::error_code ignored;
  std::filesystem::remove_all(path.parent_path(), ignored);
  require(platform::create_folders(path.parent_path()).ok(), "the data folder can be made");
  require(platform::replace_file_atomically(path, bytes).ok(), "the input can be written");
  return path;
}

// Whether the folder holds a file moved aside from <stem>.json ("<stem>.broken-...")
// with exactly these bytes.
inline bool moved_aside_with(const std::filesystem::path& folder, std::string_view stem, std::string_view bytes) {
  const std::string prefix = std::string(stem) + ".broken-";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.path().filename().string().starts_with(prefix)) continue;
    auto kept = platform::read_file_bytes(entry.path());
    if (kept && *kept == bytes) return true;
  }
  return false;
}

}  // namespace qw::fuzz
