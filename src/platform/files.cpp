#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "base/text.hpp"
#include "platform/file_handle.hpp"
#include "platform/system_error.hpp"

namespace qw::platform {
namespace {

constexpr const char* kNulInFolderText = "folder path contains a NUL character";

bool holds_nul(const std::filesystem::path& path) { return base::holds_nul(path.native()); }

enum class Links { Follow, NoFollow };

bool read_metadata(const std::filesystem::path& path, Links links, struct stat& metadata) {
  if (holds_nul(path)) return false;
  const int result = links == Links::Follow ? ::stat(path.c_str(), &metadata) : ::lstat(path.c_str(), &metadata);
  return result == 0;
}

// Everything up to the rename; the caller removes the new file when this fails.
Status fill_and_close(FileHandle& file, std::string_view bytes) {
  Status written = file.write_all(bytes);
  // The data must be on disk before the rename makes it the file's content.
  if (written) written = file.sync();
  Status closed = file.close();
  if (written && !closed) return closed;
  return written;
}

// Makes a rename in the folder durable; a failure no longer loses either version.
void sync_folder(const std::filesystem::path& folder) {
  FileHandle opened(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (opened.is_open()) (void)opened.sync();
}

}  // namespace

Status read_open_file_chunks(FileHandle& file, const std::function<void(std::string_view)>& consume) {
  auto buffer = std::make_unique_for_overwrite<char[]>(kReadChunkBytes);
  for (;;) {
    auto n = file.read_some({buffer.get(), kReadChunkBytes});
    if (!n) return std::move(n).take_error();
    if (*n == 0) return success();
    consume(std::string_view(buffer.get(), *n));
  }
}

namespace {

// Hands the file's bytes to `consume` in order, through one buffer of
// kReadChunkBytes; fails with the system error text of the open or a read.
Status read_file_chunks(const std::filesystem::path& path, const std::function<void(std::string_view)>& consume) {
  auto file = FileHandle::open_for_reading(path);
  if (!file) return std::move(file).take_error();
  return read_open_file_chunks(*file, consume);
}

}  // namespace

LocatedPath locate_path(const std::filesystem::path& path) {
  LocatedPath located;
  if (holds_nul(path)) return located;
  FileHandle place = FileHandle::locate(path);
  if (!place.is_open()) {
    if (errno != ENOENT && errno != ENOTDIR) located.kind = PathKind::Other;
    return located;
  }
  struct stat info {};
  const bool regular = ::fstat(place.descriptor(), &info) == 0 && S_ISREG(info.st_mode);
  located.kind = regular ? PathKind::RegularFile : PathKind::Other;
  if (regular) located.place = std::move(place);
  return located;
}

Result<OpenedPath> open_if_regular_file(const std::filesystem::path& path) {
  LocatedPath located = locate_path(path);
  OpenedPath opened;
  opened.kind = located.kind;
  if (located.kind != PathKind::RegularFile) return opened;
  auto file = located.place.open_located_for_reading();
  if (!file) return std::move(file).take_error();
  opened.file = std::move(*file);
  return opened;
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::string bytes;
  // One allocation of the right size: growing by doubling copies a large file
  // several times and holds up to three times its size at once.
  std::error_code size_error;
  const auto size = std::filesystem::file_size(path, size_error);
  if (!size_error) bytes.reserve(size);
  if (auto read = read_file_chunks(path, [&](std::string_view chunk) { bytes.append(chunk); }); !read) {
    return std::move(read).take_error();
  }
  return bytes;
}

Result<std::string> read_utf8_text_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return bytes;
  if (!base::is_valid_utf8(*bytes)) return fail(std::string(kInvalidUtf8Text));
  return bytes;
}

bool something_exists_at(const std::filesystem::path& path) {
  struct stat metadata {};
  return read_metadata(path, Links::Follow, metadata);
}

bool something_exists_at_no_follow(const std::filesystem::path& path) {
  struct stat metadata {};
  return read_metadata(path, Links::NoFollow, metadata);
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat metadata {};
  return read_metadata(path, Links::Follow, metadata) && S_ISREG(metadata.st_mode);
}

bool is_regular_file_no_follow(const std::filesystem::path& path) {
  struct stat metadata {};
  return read_metadata(path, Links::NoFollow, metadata) && S_ISREG(metadata.st_mode);
}

bool is_folder_no_follow(const std::filesystem::path& path) {
  struct stat metadata {};
  return read_metadata(path, Links::NoFollow, metadata) && S_ISDIR(metadata.st_mode);
}

Status create_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return success();
  if (holds_nul(folder)) return fail(kNulInFolderText);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(system_error_text(error.value()));
  return success();
}

Status remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(last_system_error_text());
  return success();
}

Status remove_empty_folder(const std::filesystem::path& folder) {
  if (::rmdir(folder.c_str()) != 0) return fail(last_system_error_text());
  return success();
}

Status remove_file_or_empty_folder(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) return fail(system_error_text(error.value()));
  return success();
}

Status remove_folder_tree(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error) return fail(system_error_text(error.value()));
  return success();
}

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_system_error_text());
  return success();
}

std::optional<std::uintmax_t> regular_file_size(const std::filesystem::path& path) {
  struct stat metadata {};
  if (!read_metadata(path, Links::Follow, metadata) || !S_ISREG(metadata.st_mode)) return std::nullopt;
  return static_cast<std::uintmax_t>(metadata.st_size);
}

Status append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  auto file = FileHandle::open_for_appending(path);
  if (!file) return std::move(file).take_error();
  return file->write_all(bytes);
}

Status overwrite_file(const std::filesystem::path& path, std::string_view bytes) {
  auto file = FileHandle::open_truncated(path);
  if (!file) return std::move(file).take_error();
  return file->write_all(bytes);
}

namespace {

Result<FileHandle> copy_into(const std::filesystem::path& from, const std::filesystem::path& to, bool readable) {
  auto source = FileHandle::open_for_reading(from);
  if (!source) return std::move(source).take_error();
  struct stat source_info {};
  if (::fstat(source->descriptor(), &source_info) != 0) return fail(last_system_error_text());
  // Opened without emptying it: emptying would destroy the source when both name one file.
  auto target = FileHandle::open_unemptied(to, readable);
  if (!target) return std::move(target).take_error();
  struct stat target_info {};
  if (::fstat(target->descriptor(), &target_info) != 0) return fail(last_system_error_text());
  if (target_info.st_dev == source_info.st_dev && target_info.st_ino == source_info.st_ino) {
    return fail(system_error_text(EEXIST));
  }
  if (target_info.st_size != 0) {
    if (auto emptied = target->truncate(); !emptied) return std::move(emptied).take_error();
  }
  // The target's mode is known already: no second look at it when nothing is missing.
  const unsigned wanted = source_info.st_mode & 0777;
  if ((target_info.st_mode & wanted) != wanted) {
    if (auto marked = target->add_permission_bits(wanted); !marked) return std::move(marked).take_error();
  }
  auto buffer = std::make_unique_for_overwrite<char[]>(kReadChunkBytes);
  for (;;) {
    auto n = source->read_some({buffer.get(), kReadChunkBytes});
    if (!n) return std::move(n).take_error();
    if (*n == 0) break;
    if (auto written = target->write_all(std::string_view(buffer.get(), *n)); !written)
      return std::move(written).take_error();
  }
  return target;
}

}  // namespace

Result<FileHandle> copy_file_kept_open(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto copy = copy_into(from, to, true);
  if (!copy) return copy;
  if (auto rewound = copy->rewind(); !rewound) return std::move(rewound).take_error();
  return copy;
}

Status copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto copy = copy_into(from, to, false);
  if (!copy) return std::move(copy).take_error();
  return copy->close();
}

Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  // A dot-name beside the target: same file system, so the rename is atomic.
  std::filesystem::path fresh;
  auto file = FileHandle::create_unique_beside(path, fresh);
  if (!file) return std::move(file).take_error();

  Status filled = fill_and_close(*file, bytes);
  if (filled && ::rename(fresh.c_str(), path.c_str()) != 0) filled = fail(last_system_error_text());
  if (!filled) {
    ::unlink(fresh.c_str());
    return filled;
  }
  sync_folder(path.parent_path());
  return success();
}

}  // namespace qw::platform
