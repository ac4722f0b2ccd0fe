// Writes ZIP archives with libzip for tests, the soak, the demo publisher and
// the fuzz seeds: one entry at a time, in the given order, with what each
// entry needs (folders, methods, Unix modes, name encodings, passwords, a
// fixed date for archives that must come out the same bytes every time).
// Links libzip and the platform's result type, nothing of the test framework.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace qw::testing {

enum class ZipMethod { Stored, Deflate, Bzip2 };

// A date as the archive records it (MS-DOS form): libzip otherwise takes the clock.
struct DosDateTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

struct ZipEntry {
  std::string name;  // ending in "/" makes a directory entry, whose data is ignored
  std::string data;
  ZipMethod method = ZipMethod::Deflate;
  bool utf8_flag = true;                // false: the name's bytes are code page 437
  std::optional<mode_t> unix_mode;      // external attributes from a Unix host
  std::optional<std::string> password;  // AES-256 encryption
  int level = 0;                        // compression level; 0: the method's default
  std::optional<DosDateTime> modified;  // none: the time of writing
};

// Creates or replaces the archive; on an error nothing is left half written
// by libzip and the message names the archive and the entry.
Status write_zip_archive(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries);

}  // namespace qw::testing
