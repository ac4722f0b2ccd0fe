// The set-up of the targets that read a state file: the launcher's data folder
// lies in the run's scratch folder (this header defines LLVMFuzzerInitialize,
// so a target includes it once and defines no initializer of its own), and each
// input is laid out as the file in an emptied folder, so every input meets the
// same data folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.hpp"
#include "fuzz_support.hpp"
#include "platform/files.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("XDG_DATA_HOME", qw::fuzz::scratch_folder().c_str(), 1);
  return 0;
}

namespace qw::fuzz {

struct StateFileInput {
  std::string_view text;         // the input's bytes
  std::filesystem::path path;    // the state file, holding them
  std::filesystem::path folder;  // the data folder around it
};

// Writes the input as the state file at the resolved path, alone in its folder.
inline StateFileInput lay_state_file_input(const Result<std::filesystem::path>& resolved, const std::uint8_t* data,
                                           std::size_t size) {
  require(resolved.ok(), "the data folder resolves");
  StateFileInput input{std::string_view(reinterpret_cast<const char*>(data), size), *resolved, resolved->parent_path()};
  std::error_code ignored;
  std::filesystem::remove_all(input.folder, ignored);
  require(platform::create_folders(input.folder).ok(), "the data folder can be made");
  require(platform::replace_file_atomically(input.path, input.text).ok(), "the input can be written");
  return input;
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
