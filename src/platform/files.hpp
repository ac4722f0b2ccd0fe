// Whole-file reads that tell a read failure from text that is not UTF-8, and
// the writes every state file goes through.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace qw::platform {

// The file's bytes, or the system error text of the open or read.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// The file's text; kInvalidUtf8Text when its bytes are not valid UTF-8.
Result<std::string> read_utf8_text_file(const std::filesystem::path& path);

// Creates a folder and all its missing parents; an existing folder is fine.
// Fails with the system error text.
Status create_folders(const std::filesystem::path& folder);

// Writes the bytes to a new file in the path's folder and renames it over the
// path, so a reader sees the old file or the new one, never a part of either.
// A failure leaves the previous file as it was and removes the new one. The
// folder must exist. Fails with the system error text.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

}  // namespace qw::platform
