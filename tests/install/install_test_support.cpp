/*
 * Helpers that build test ZIP archives and read back an entry's recorded compression method
 * through libzip.
 */
#include "install/install_test_support.hpp"

#include <gtest/gtest.h>
#include <zip.h>

namespace qw::testing {

void write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries) {
  Status written = write_zip_archive(archive, entries);
  ASSERT_TRUE(written) << written.error();
}

std::uint16_t zip_entry_method(const std::filesystem::path& archive, std::uint64_t index) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  // 0xffff marks an archive that cannot be opened or an index that cannot be read; zip_discard
  // closes the archive without writing to it.
  if (zip == nullptr) return 0xffff;
  zip_stat_t stat;
  zip_stat_init(&stat);
  std::uint16_t method = 0xffff;
  if (zip_stat_index(zip, index, 0, &stat) == 0) method = stat.comp_method;
  zip_discard(zip);
  return method;
}

}  // namespace qw::testing
