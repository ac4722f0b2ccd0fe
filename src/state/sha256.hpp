// SHA-256 digests in the one written form the launcher compares and stores:
// 64 lower-case hex digits. No state; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qw::state {

// SHA-256 of a file's bytes, streamed through one buffer; fails with the
// system error text of the open or a read.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// SHA-256 of bytes in memory.
std::string sha256_hex(std::string_view bytes);

}  // namespace qw::state
