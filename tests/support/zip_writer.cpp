/*
 * Builds a zip archive from a list of entries with libzip. Each entry is added, then given its
 * compression, time, Unix mode and AES-256 password. The archive is written only when zip_close
 * runs. Any failure discards the archive handle and returns a failed Status naming the entry and
 * libzip's error text. ZIP_TRUNCATE replaces an existing file at the path.
 */
#include "support/zip_writer.hpp"

#include <zip.h>

namespace qw::testing {
namespace {

// Maps the method enum to libzip; a value outside the three named ones falls back to
// ZIP_CM_DEFAULT.
zip_int32_t libzip_method(ZipMethod method) {
  switch (method) {
    case ZipMethod::Stored: return ZIP_CM_STORE;
    case ZipMethod::Deflate: return ZIP_CM_DEFLATE;
    case ZipMethod::Bzip2: return ZIP_CM_BZIP2;
  }
  return ZIP_CM_DEFAULT;
}

// Adds the entry's name (and data for a file); gives its index or -1.
zip_int64_t add_entry(zip_t* zip, const ZipEntry& entry) {
  // Without the UTF-8 flag the name is written as CP437.
  zip_flags_t name_flags = entry.utf8_flag ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
  // A name ending in a slash becomes a folder entry, and its data is ignored.
  if (entry.name.ends_with('/')) return zip_dir_add(zip, entry.name.c_str(), name_flags);
  // The data stays with the caller's entry until zip_close has read it.
  zip_source_t* source = zip_source_buffer(zip, entry.data.data(), entry.data.size(), 0);
  if (source == nullptr) return -1;
  zip_int64_t index = zip_file_add(zip, entry.name.c_str(), source, name_flags);
  // A source that zip_file_add rejected is still owned here and is freed; after success the
  // archive owns it.
  if (index < 0) zip_source_free(source);
  return index;
}

bool set_entry_options(zip_t* zip, zip_uint64_t index, const ZipEntry& entry) {
  if (zip_set_file_compression(zip, index, libzip_method(entry.method), static_cast<zip_uint32_t>(entry.level)) != 0) {
    return false;
  }
  if (entry.modified && zip_file_set_dostime(zip, index, entry.modified->time, entry.modified->date, 0) != 0) {
    return false;
  }
  // The Unix mode goes in the upper 16 bits of the external attributes, e.g. 0755 becomes 0755 <<
  // 16.
  if (entry.unix_mode && zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_UNIX,
                                                          static_cast<zip_uint32_t>(*entry.unix_mode) << 16) != 0) {
    return false;
  }
  // An entry with no password succeeds here without encryption.
  return !entry.password || zip_file_set_encryption(zip, index, ZIP_EM_AES_256, entry.password->c_str()) == 0;
}

}  // namespace

Status write_zip_archive(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (zip == nullptr) return fail("cannot create " + archive.string() + " (libzip error " + std::to_string(code) + ")");
  // zip_strerror is read before zip_discard frees the handle.
  auto failed = [&](const std::string& what) {
    std::string text = what + " in " + archive.string() + ": " + zip_strerror(zip);
    zip_discard(zip);
    return fail(text);
  };
  for (const auto& entry : entries) {
    zip_int64_t index = add_entry(zip, entry);
    if (index < 0) return failed("cannot add " + entry.name);
    if (!set_entry_options(zip, static_cast<zip_uint64_t>(index), entry)) return failed("cannot set up " + entry.name);
  }
  // Only here are the entries compressed and written, so data errors show up as cannot write; a
  // failed close leaves the handle open for failed to discard.
  if (zip_close(zip) != 0) return failed("cannot write");
  return Status::success();
}

}  // namespace qw::testing
