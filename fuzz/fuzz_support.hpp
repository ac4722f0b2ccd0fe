// What the libFuzzer targets share: a check that stops the run with a readable
// reason and a scratch folder for the targets that go through real files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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

}  // namespace qw::fuzz
