// Shared pieces of the install tests: the ZIP writer that fails the test on an error, and what
// an archive records of an entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/recording_sink.hpp"
#include "support/zip_writer.hpp"

namespace qw::testing {

// Writes the entries in order (support/zip_writer.hpp); a failure fails the test.
void write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries);

// Compression method of entry index as the archive records it.
std::uint16_t zip_entry_method(const std::filesystem::path& archive, std::uint64_t index);

}  // namespace qw::testing
