#include "install/archive_extraction.hpp"

#include <zip.h>

#include <array>
#include <memory>

#include "base/ascii.hpp"
#include "base/text.hpp"
#include "install/install_paths.hpp"
#include "platform/file_handle.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system_error.hpp"
#include "state/progress.hpp"

namespace qw::install {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBufferBytes = 8192;
constexpr zip_uint64_t kProgressEveryEntries = 50;

std::string libzip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryStream = std::unique_ptr<zip_file_t, EntryCloser>;

bool is_directory_entry(std::string_view name) { return !name.empty() && platform::is_path_separator(name.back()); }

// The entry's data stream, refused for every method but stored and deflate
// (libzip would also read bzip2, xz and zstd) and, by the reader, for an
// encrypted entry or a damaged local header.
Result<EntryStream> open_entry(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return fail(zip_strerror(archive));
  if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method != ZIP_CM_STORE &&
      stat.comp_method != ZIP_CM_DEFLATE) {
    return fail(libzip_error_text(ZIP_ER_COMPNOTSUPP));
  }
  zip_file_t* stream = zip_fopen_index(archive, index, 0);
  if (stream == nullptr) return fail(zip_strerror(archive));
  return EntryStream(stream);
}

// Owner, group and other execute bits of an entry made on a Unix host; 0 otherwise.
mode_t execute_bits(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return 0;
  if (system != ZIP_OPSYS_UNIX) return 0;
  return static_cast<mode_t>((attributes >> 16) & 0111);
}

// Streams the entry into the file; done only when the reader reached the end
// of the data without error (a bad CRC is reported by the last read).
Status copy_entry(zip_file_t* stream, platform::FileHandle& file) {
  std::array<char, kCopyBufferBytes> buffer;
  for (;;) {
    zip_int64_t n = zip_fread(stream, buffer.data(), buffer.size());
    if (n < 0) return fail(zip_error_strerror(zip_file_get_error(stream)));
    if (n == 0) return success();
    if (auto written = file.write_all(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !written) {
      return written;
    }
  }
}

// Written beside its name and renamed over it once whole: a link the player
// or a game's tool left at the name is replaced, never written through, and
// a failed entry leaves the file that stood there.
Status write_file_entry(zip_t* archive, zip_uint64_t index, zip_file_t* stream, const fs::path& output) {
  if (auto folders = platform::create_folders(output.parent_path()); !folders) return folders;
  auto file = platform::ReplacementFile::begin(output, {.temporary = temporary_beside(output)});
  if (!file) return std::move(file).take_error();
  if (mode_t bits = execute_bits(archive, index); bits != 0) {
    if (auto marked = file->file().add_permission_bits(bits); !marked) return marked;
  }
  if (auto copied = copy_entry(stream, file->file()); !copied) return copied;
  return file->rename_over();
}

bool progress_due(zip_uint64_t index, zip_uint64_t count) {
  return index % kProgressEveryEntries == 0 || index + 1 == count;
}

std::uint8_t extract_percent(zip_uint64_t index, zip_uint64_t count) {
  return static_cast<std::uint8_t>(86 + 7 * (index + 1) / count);
}

}  // namespace

void ZipArchive::Closer::operator()(zip* archive) const { zip_discard(archive); }

// Read from an open file, so a path that cannot be opened gives the system's
// text and a file that is no archive gives the reader's.
Result<ZipArchive> ZipArchive::open(const fs::path& path) {
  auto file = platform::FileHandle::open_for_reading(path);
  if (!file) return std::move(file).take_error();
  int code = 0;
  zip_t* archive = zip_fdopen(file->descriptor(), 0, &code);
  if (archive == nullptr) return fail(libzip_error_text(code));
  file->release();  // libzip closes it with the archive
  return ZipArchive(archive);
}

bool entry_name_is_enclosed(std::string_view name) {
  if (base::holds_nul(name)) return false;
  if (!name.empty() && platform::is_path_separator(name.front())) return false;
  if (name.size() >= 2 && base::is_ascii_alpha(name[0]) && name[1] == ':') return false;
  long depth = 0;
  bool climbs_out = false;
  for (std::string_view segment : platform::split_path_segments(name)) {
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (depth == 0) climbs_out = true;
      --depth;
    } else {
      ++depth;
    }
  }
  return !climbs_out;
}

std::string zip_unsafe_path_message(std::string_view entry_name) {
  return std::string(kUnsafeZipPathPrefix) + std::string(entry_name);
}

std::string extracted_file_name(std::string_view entry_name) {
  std::string name;
  for (std::string_view segment : platform::split_path_segments(entry_name)) {
    if (segment.empty() || segment == ".") continue;
    if (!name.empty()) name += '/';
    name += segment;
  }
  return name;
}

Result<std::vector<std::string>> extract_zip(state::EventSink& sink, const fs::path& archive_path,
                                             const fs::path& install_dir) {
  auto archive = ZipArchive::open(archive_path);
  if (!archive) return std::move(archive).take_error();
  return extract_zip(sink, *archive, install_dir);
}

Result<std::vector<std::string>> extract_zip(state::EventSink& sink, const ZipArchive& archive,
                                             const fs::path& install_dir) {
  if (auto created = platform::create_folders(install_dir); !created) return std::move(created).take_error();

  zip_int64_t signed_count = zip_get_num_entries(archive.get(), 0);
  auto count = static_cast<zip_uint64_t>(signed_count < 0 ? 0 : signed_count);
  std::vector<std::string> written;
  for (zip_uint64_t index = 0; index < count; ++index) {
    auto stream = open_entry(archive.get(), index);
    if (!stream) return std::move(stream).take_error();
    const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_STRICT);
    if (raw_name == nullptr) return fail(zip_strerror(archive.get()));
    std::string_view name(raw_name);
    if (!entry_name_is_enclosed(name)) return fail(zip_unsafe_path_message(name));

    // "." and ".." are resolved lexically, as the target system resolves them.
    fs::path output = platform::join_inside(install_dir, name);
    if (is_directory_entry(name)) {
      if (auto created = platform::create_folders(output); !created) return std::move(created).take_error();
      continue;
    }
    if (auto done = write_file_entry(archive.get(), index, stream->get(), output); !done)
      return std::move(done).take_error();
    written.push_back(extracted_file_name(name));
    if (progress_due(index, count)) {
      if (auto sent = state::emit_progress(sink, state::ProgressPhase::Extract, extract_percent(index, count),
                                           "Распаковываем файлы клиента");
          !sent) {
        return std::move(sent).take_error();
      }
    }
  }
  return written;
}

}  // namespace qw::install
