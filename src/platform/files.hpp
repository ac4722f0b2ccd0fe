// Whole-file reads that tell a read failure from text that is not UTF-8.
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

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

}  // namespace qw::platform
