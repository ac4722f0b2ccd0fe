/*
 * Implements the launcher's file operations on POSIX calls, with every open going through
 * FileHandle. Reads stream through a per-thread 64 KiB ChunkBuffer, which is lent to one read or
 * copy at a time. The small questions about a path use stat or lstat, and a path holding a NUL is
 * refused first. Whole-file writes go through ReplacementFile: begin creates a new file beside the
 * target, the caller writes into file(), and rename_over renames it over the target; otherwise the
 * destructor removes it. Copies open the source once and compare device and inode to refuse the
 * same file. They then add the source's permission bits and stream the bytes.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <span>
#include <system_error>
#include <utility>

#include "base/text.hpp"
#include "platform/file_handle.hpp"
#include "platform/system_error.hpp"

namespace qw::platform {
namespace {

constexpr const char* kNulInFolderText = "folder path contains a NUL character";

// The system reads a path only up to its first NUL, so such a path would name a shorter one; the
// callers here treat it as naming nothing.
bool holds_nul(const std::filesystem::path& path) { return base::holds_nul(path.native()); }

enum class Links { Follow, NoFollow };

// Fills metadata with stat, which follows links, or lstat, which reads the name itself. It returns
// false for a NUL path or for any failed call.
bool read_metadata(const std::filesystem::path& path, Links links, struct stat& metadata) {
  if (holds_nul(path)) return false;
  const int result = links == Links::Follow ? ::stat(path.c_str(), &metadata) : ::lstat(path.c_str(), &metadata);
  return result == 0;
}

// The chunk buffer of this thread, lent to one streamed read or copy at a
// time: a fresh 64 KiB for each of many small files costs more than their
// bytes do. A nested use (a consumer that reads another file) gets its own.
class ChunkBuffer {
 public:
  // The first buffer a thread asks for is allocated once and kept for the thread's life. While
  // that buffer is lent out, a nested ChunkBuffer allocates its own. The bytes start
  // uninitialized: first() only ever shows the n bytes that a read filled.
  ChunkBuffer() {
    if (lent_) {
      own_ = std::make_unique_for_overwrite<char[]>(kReadChunkBytes);
      data_ = own_.get();
      return;
    }
    lent_ = true;
    if (!kept_) kept_ = std::make_unique_for_overwrite<char[]>(kReadChunkBytes);
    data_ = kept_.get();
  }
  ~ChunkBuffer() {
    // Only the buffer that borrowed the kept one gives it back. A nested buffer has its own
    // allocation, so it leaves lent_ set for its outer user.
    if (!own_) lent_ = false;
  }
  ChunkBuffer(const ChunkBuffer&) = delete;
  ChunkBuffer& operator=(const ChunkBuffer&) = delete;

  std::span<char> span() const { return {data_, kReadChunkBytes}; }
  std::string_view first(std::size_t n) const { return {data_, n}; }

 private:
  static thread_local std::unique_ptr<char[]> kept_;
  static thread_local bool lent_;
  std::unique_ptr<char[]> own_;
  char* data_ = nullptr;
};

thread_local std::unique_ptr<char[]> ChunkBuffer::kept_;
thread_local bool ChunkBuffer::lent_ = false;

// Makes a rename in the folder durable; a failure no longer loses either version.
void sync_folder(const std::filesystem::path& folder) {
  // A target with no folder part, such as state.json, has an empty parent, and that means the
  // current folder. A failed open or sync is ignored, since the rename has already happened.
  FileHandle opened(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (opened.is_open()) (void)opened.sync();
}

}  // namespace

// Reads until read_some returns 0 at the end, or fails. A failure stops the loop at once, after
// consume has seen every earlier chunk.
Status read_open_file_chunks(FileHandle& file, const ChunkObserver& consume) {
  ChunkBuffer buffer;
  for (;;) {
    auto n = file.read_some(buffer.span());
    if (!n) return std::move(n).take_error();
    if (*n == 0) return success();
    consume(buffer.first(*n));
  }
}

namespace {

// Hands the file's bytes to `consume` in order, through one buffer of
// kReadChunkBytes; fails with the system error text of the open or a read.
Status read_file_chunks(const std::filesystem::path& path, const ChunkObserver& consume) {
  auto file = FileHandle::open_for_reading(path);
  if (!file) return std::move(file).take_error();
  return read_open_file_chunks(*file, consume);
}

}  // namespace

LocatedPath locate_path(const std::filesystem::path& path) {
  LocatedPath located;
  // A NUL path is reported as Nothing, with no lookup made.
  if (holds_nul(path)) return located;
  FileHandle place = FileHandle::locate(path);
  if (!place.is_open()) {
    // A missing entry, or a missing folder on the way, is Nothing. Any other failure, such as
    // EACCES, is Other, because something may stand there.
    if (errno != ENOENT && errno != ENOTDIR) located.kind = PathKind::Other;
    return located;
  }
  struct stat info {};
  // The kind comes from fstat of the located descriptor rather than a second path lookup, so it
  // describes what place refers to. A failed fstat counts as Other.
  const bool regular = ::fstat(place.descriptor(), &info) == 0 && S_ISREG(info.st_mode);
  located.kind = regular ? PathKind::RegularFile : PathKind::Other;
  // Only a regular file keeps its locating descriptor. For any other kind, the descriptor is
  // closed when place goes out of scope.
  if (regular) {
    located.place = std::move(place);
    located.size = static_cast<std::uintmax_t>(info.st_size);
    located.permissions = info.st_mode & 0777;
  }
  return located;
}

Result<OpenedPath> open_if_regular_file(const std::filesystem::path& path) {
  LocatedPath located = locate_path(path);
  OpenedPath opened;
  opened.kind = located.kind;
  // Anything but a regular file is a success with no open file, so callers branch on kind, not on
  // an error.
  if (located.kind != PathKind::RegularFile) return opened;
  // Opens from the located descriptor, so the regular file that was checked is the one that gets
  // opened, even if the path changes in between.
  auto file = located.place.open_located_for_reading();
  if (!file) return std::move(file).take_error();
  opened.file = std::move(*file);
  opened.size = located.size;
  opened.permissions = located.permissions;
  return opened;
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::string bytes;
  // One allocation of the right size: growing by doubling copies a large file
  // several times and holds up to three times its size at once.
  std::error_code size_error;
  // A failed size lookup only skips the reservation. The reads still run and report their own
  // error, and if the file has grown, append enlarges the string.
  const auto size = std::filesystem::file_size(path, size_error);
  if (!size_error) bytes.reserve(size);
  if (auto read = read_file_chunks(path, [&](std::string_view chunk) { bytes.append(chunk); }); !read) {
    return std::move(read).take_error();
  }
  return bytes;
}

Result<std::string> read_utf8_text_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  // A read failure is passed on unchanged, before any UTF-8 check.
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

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat metadata {};
  if (!read_metadata(path, Links::Follow, metadata)) return std::nullopt;
  // Device and inode together identify a file; the same inode number can repeat across file
  // systems.
  return FileIdentity{static_cast<std::uint64_t>(metadata.st_dev), static_cast<std::uint64_t>(metadata.st_ino)};
}

Result<std::vector<std::string>> folder_entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // The iterator's constructor and each increment report through error. The loop stops at the
  // first failure, and the names gathered so far are dropped.
  for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    names.push_back(entries->path().filename().string());
  }
  if (error) return fail(system_error_text(error.value()));
  return names;
}

bool is_folder_no_follow(const std::filesystem::path& path) {
  struct stat metadata {};
  return read_metadata(path, Links::NoFollow, metadata) && S_ISDIR(metadata.st_mode);
}

Status create_folders(const std::filesystem::path& folder) {
  // An empty path has nothing to create, so it succeeds before the NUL check is reached.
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
  // std::filesystem::remove reports a missing name by returning false with no error, which is why
  // a name that is already gone succeeds here.
  std::filesystem::remove(path, error);
  if (error) return fail(system_error_text(error.value()));
  return success();
}

void remove_leftover(const std::filesystem::path& path) { (void)remove_file_or_empty_folder(path); }

Status remove_folder_tree(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error) return fail(system_error_text(error.value()));
  return success();
}

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename(2) replaces an existing name in one step, but only within one file system; across two
  // file systems it fails with EXDEV.
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_system_error_text());
  return success();
}

std::optional<std::uintmax_t> regular_file_size(const std::filesystem::path& path) {
  struct stat metadata {};
  // A failed lookup and a file that is not regular both give nullopt.
  if (!read_metadata(path, Links::Follow, metadata) || !S_ISREG(metadata.st_mode)) return std::nullopt;
  return static_cast<std::uintmax_t>(metadata.st_size);
}

Status append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  auto file = FileHandle::open_for_appending(path);
  if (!file) return std::move(file).take_error();
  return file->write_all(bytes);
}

namespace {

// Streams the source, from its current position, to the end of the target.
Status copy_bytes(FileHandle& source, FileHandle& target, const ChunkObserver& observe = {}) {
  // A failed write stops the copy with its error, and the chunks written before it stay in the
  // target.
  ChunkBuffer buffer;
  for (;;) {
    auto n = source.read_some(buffer.span());
    if (!n) return std::move(n).take_error();
    if (*n == 0) return success();
    const std::string_view chunk = buffer.first(*n);
    if (observe) observe(chunk);
    if (auto written = target.write_all(chunk); !written) return written;
  }
}

// The opened source, together with metadata from fstat of that same descriptor, so the identity
// and mode checks describe the file actually being read.
struct OpenSource {
  FileHandle file;
  struct stat info {};
};

Result<OpenSource> open_source(const std::filesystem::path& from) {
  auto file = FileHandle::open_for_reading(from);
  if (!file) return std::move(file).take_error();
  OpenSource source{std::move(*file)};
  if (::fstat(source.file.descriptor(), &source.info) != 0) return fail(last_system_error_text());
  return source;
}

// Equal device and inode mean one file, whatever the text of the two paths, hard links included.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The source's permission bits on the copy: a copied program stays runnable.
Status add_source_permissions(FileHandle& target, const OpenSource& source) {
  // Bits are only added, never taken away: a 0600 target copied from a 0755 source ends at 0755,
  // and any extra bits the target had stay.
  return target.add_permission_bits(source.info.st_mode & 0777);
}

}  // namespace

Result<ReplacementFile> ReplacementFile::begin(const std::filesystem::path& target, const ReplaceOptions& options) {
  std::filesystem::path temporary;
  Result<FileHandle> file;
  if (options.temporary) {
    temporary = *options.temporary;
    // A NUL path would name a shorter file, so it is refused as EINVAL before anything is created.
    if (holds_nul(temporary)) return fail(system_error_text(EINVAL));
    file = FileHandle::create_new(temporary);
    // Only EEXIST is retried, and only once. unlink removes a leftover file or link, and the
    // second create_new either succeeds or reports its own error.
    if (!file && file.error() == system_error_text(EEXIST)) {
      // A leftover of an interrupted write; a folder there stays and fails the creation.
      ::unlink(temporary.c_str());
      file = FileHandle::create_new(temporary);
    }
  } else {
    // A dot-name beside the target: same file system, so the rename is atomic.
    file = FileHandle::create_unique_beside(target, temporary);
  }
  if (!file) return std::move(file).take_error();
  return ReplacementFile(target, std::move(temporary), std::move(*file), options.durable);
}

ReplacementFile::ReplacementFile(std::filesystem::path target, std::filesystem::path temporary, FileHandle file,
                                 bool durable)
    : target_(std::move(target)), temporary_(std::move(temporary)), file_(std::move(file)), durable_(durable) {}

// The moved-from object gets placed_ set to true, so its destructor neither closes nor unlinks the
// temporary that this object now owns.
ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      durable_(other.durable_),
      placed_(std::exchange(other.placed_, true)) {}

ReplacementFile::~ReplacementFile() {
  // Not placed means the write was abandoned or its rename failed. The new file is then closed and
  // its name removed, and any errors there are ignored.
  if (placed_) return;
  (void)file_.close();
  ::unlink(temporary_.c_str());
}

Status ReplacementFile::rename_over(const RenameCall& rename) {
  // A second call after a failed rename finds the file already closed and only retries the rename.
  if (file_.is_open()) {
    // The data must be on disk before the rename makes it the file's content.
    if (durable_) {
      // A failed sync or close returns before the rename. The target keeps its old content, and
      // the destructor later removes the new file.
      if (auto synced = file_.sync(); !synced) return synced;
    }
    if (auto closed = file_.close(); !closed) return closed;
  }
  if (auto renamed = rename(temporary_, target_); !renamed) return renamed;
  // From here on, the temporary name no longer names this file, so the destructor must not unlink
  // it.
  placed_ = true;
  // Makes the rename durable; a failure no longer loses either version.
  if (durable_) sync_folder(target_.parent_path());
  return success();
}

Status ReplacementFile::rename_over() { return rename_over(rename_replacing); }

Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                               const std::optional<std::filesystem::path>& temporary) {
  auto replacement = ReplacementFile::begin(path, {.temporary = temporary, .durable = true});
  if (!replacement) return std::move(replacement).take_error();
  // A failed write returns with the replacement unplaced, so its destructor removes the partial
  // new file and the old file stays.
  if (auto written = replacement->file().write_all(bytes); !written) return written;
  return replacement->rename_over();
}

Status copy_file_contents(const std::filesystem::path& from, FileHandle& to, const ChunkObserver& observe) {
  auto source = open_source(from);
  if (!source) return std::move(source).take_error();
  // The bits are added before any byte is copied, so a failed copy still leaves them on the partly
  // written target.
  if (auto marked = add_source_permissions(to, *source); !marked) return marked;
  return copy_bytes(source->file, to, observe);
}

Status copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to,
                      const ReplaceOptions& options) {
  auto source = open_source(from);
  if (!source) return std::move(source).take_error();
  struct stat target_info {};
  // lstat is used because a link at `to` is replaced, not followed. A symbolic link to the source
  // is therefore allowed, and only the same file or a hard link of it fails with EEXIST.
  if (::lstat(to.c_str(), &target_info) == 0 && same_file(target_info, source->info)) {
    return fail(system_error_text(EEXIST));
  }
  auto replacement = ReplacementFile::begin(to, options);
  if (!replacement) return std::move(replacement).take_error();
  if (auto marked = add_source_permissions(replacement->file(), *source); !marked) return marked;
  if (auto copied = copy_bytes(source->file, replacement->file()); !copied) return copied;
  return replacement->rename_over();
}

Status copy_file_in_place(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto source = open_source(from);
  if (!source) return std::move(source).take_error();
  struct stat target_info {};
  // Checked before open_own_name_emptied empties the target: emptying a hard link of the source
  // would destroy the source's bytes before they were read.
  if (::lstat(to.c_str(), &target_info) == 0 && same_file(target_info, source->info)) {
    return fail(system_error_text(EEXIST));
  }
  auto target = FileHandle::open_own_name_emptied(to);
  if (!target) return std::move(target).take_error();
  if (auto marked = add_source_permissions(*target, *source); !marked) return marked;
  if (auto copied = copy_bytes(source->file, *target); !copied) return copied;
  // The close's own result is returned, since the destructor would ignore it.
  return target->close();
}

namespace {

// Copies into the file at `to` where it stands, created or emptied first.
Result<FileHandle> copy_where_it_stands(const std::filesystem::path& from, const std::filesystem::path& to,
                                        const ChunkObserver& observe) {
  auto source = open_source(from);
  if (!source) return std::move(source).take_error();
  // Opened without emptying it: emptying would destroy the source when both name one file.
  auto target = FileHandle::open_unemptied(to, false);
  if (!target) return std::move(target).take_error();
  struct stat target_info {};
  // The identity comes from the opened descriptor, and the open followed any link, so a link at
  // `to` that leads to the source is caught too.
  if (::fstat(target->descriptor(), &target_info) != 0) return fail(last_system_error_text());
  if (same_file(target_info, source->info)) return fail(system_error_text(EEXIST));
  // An already empty target needs no truncate call.
  if (target_info.st_size != 0) {
    if (auto emptied = target->truncate(); !emptied) return std::move(emptied).take_error();
  }
  // The target's mode is known already: no second look at it when nothing is missing.
  const unsigned wanted = source->info.st_mode & 0777;
  // For example, a 0755 source and a 0644 target give 0644 & 0755 = 0644, which is not 0755, so
  // the bits are added; a 0755 target skips the call.
  if ((target_info.st_mode & wanted) != wanted) {
    if (auto marked = add_source_permissions(*target, *source); !marked) return std::move(marked).take_error();
  }
  if (auto copied = copy_bytes(source->file, *target, observe); !copied) return std::move(copied).take_error();
  // The handle is returned still open, so the caller decides how its close is reported.
  return target;
}

}  // namespace

Status copy_file_into(const std::filesystem::path& from, const std::filesystem::path& to,
                      const ChunkObserver& observe) {
  auto target = copy_where_it_stands(from, to, observe);
  if (!target) return std::move(target).take_error();
  // Close errors are reported here; the handle's destructor would ignore them.
  return target->close();
}

}  // namespace qw::platform
