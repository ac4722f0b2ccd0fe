/*
 * Opens files as FileHandle objects, which close their descriptor when destroyed; the openers
 * resolve a path once and then act on what they found. Readers and most writers take an O_PATH
 * descriptor, check with fstat that it is a regular file, and reopen it through /proc/self/fd, so
 * the file checked is the file opened. Writers try an exclusive create first and otherwise look at
 * the name a few times. Directories are always refused; appending also refuses other non-regular
 * kinds, while the truncating and unemptied openers unlink them and look again. Writes retry
 * interrupted calls, and sockets are written with send without raising SIGPIPE.
 */
#include "platform/file_handle.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/system_error.hpp"

namespace qw::platform {
namespace {

// Never taking a terminal as the process's own, whatever the path names.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY;
// Looks at a path, after a creation that lost to something new there, before giving up.
constexpr int kMostLooks = 4;

// MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE; every other descriptor
// uses plain write.
ssize_t write_some(int descriptor, bool socket, std::string_view bytes) {
  if (socket) return ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return ::write(descriptor, bytes.data(), bytes.size());
}

// A directory gets the EISDIR system text; every other kind shares one text of its own.
Error not_regular(mode_t mode) {
  if (S_ISDIR(mode)) return fail(system_error_text(EISDIR));
  return fail(std::string(kNotRegularFileText));
}

// What the located descriptor names, opened anew through the kernel's own
// link to it: the path is not looked up again, so it is the same file.
Result<FileHandle> reopen(const FileHandle& located, int flags) {
  // The caller's flags, such as O_TRUNC, take effect on this second open; the O_PATH descriptor
  // itself can neither read nor write.
  const std::string own = "/proc/self/fd/" + std::to_string(located.descriptor());
  FileHandle file(::open(own.c_str(), flags | kOpenFlags));
  if (!file.is_open()) return fail(last_system_error_text());
  return file;
}

bool is_link(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A link whose target is missing: the target is created, as a plain open
// would. Only a kind made meanwhile could be something else, and is refused.
Result<FileHandle> create_through_link(const std::filesystem::path& path, int flags, mode_t permissions) {
  // O_NONBLOCK keeps the open from blocking if a FIFO appears at the target meanwhile; fstat then
  // refuses it.
  FileHandle file(::open(path.c_str(), flags | O_CREAT | O_NONBLOCK | kOpenFlags, permissions));
  if (!file.is_open()) return fail(last_system_error_text());
  struct stat info {};
  if (::fstat(file.descriptor(), &info) != 0) return fail(last_system_error_text());
  if (!S_ISREG(info.st_mode)) return not_regular(info.st_mode);
  // F_SETFL ignores access-mode and creation bits, so passing the caller's flags here only clears
  // O_NONBLOCK again.
  if (::fcntl(file.descriptor(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(last_system_error_text());
  return file;
}

enum class OtherKinds { Refuse, Replace };

// Opens a regular file for writing, creating it when nothing is there.
Result<FileHandle> open_regular_for_writing(const std::filesystem::path& path, int flags, mode_t permissions,
                                            OtherKinds others) {
  // Most names written are new: one exclusive creation settles those, and
  // anything else (a name taken, a refusal) is looked at as below.
  if (FileHandle created(::open(path.c_str(), flags | O_CREAT | O_EXCL | kOpenFlags, permissions)); created.is_open()) {
    return created;
  }
  // A name that vanishes or changes kind between steps sends the loop round again. After the
  // fourth look the result is EEXIST.
  for (int look = 1;; ++look) {
    FileHandle located = FileHandle::locate(path);
    if (!located.is_open()) {
      // locate follows links, so ENOENT can also mean a dangling link. The exclusive create then
      // fails with EEXIST, and is_link sends the path to create_through_link.
      if (errno != ENOENT) return fail(last_system_error_text());
      // Exclusive: a file this open makes is a regular file.
      FileHandle created(::open(path.c_str(), flags | O_CREAT | O_EXCL | kOpenFlags, permissions));
      if (created.is_open()) return created;
      if (errno != EEXIST) return fail(last_system_error_text());
      if (is_link(path)) return create_through_link(path, flags, permissions);
    } else {
      struct stat info {};
      if (::fstat(located.descriptor(), &info) != 0) return fail(last_system_error_text());
      // A regular file, whether reached by its name or through a link, is reopened with the
      // caller's flags.
      if (S_ISREG(info.st_mode)) return reopen(located, flags);
      if (S_ISDIR(info.st_mode) || others == OtherKinds::Refuse) return not_regular(info.st_mode);
      // Only with Replace: a FIFO, socket or device at the name is removed, so the next look can
      // create a file there.
      if (::unlink(path.c_str()) != 0) return fail(last_system_error_text());
    }
    if (look == kMostLooks) return fail(system_error_text(EEXIST));
  }
}

}  // namespace

// O_PATH opens for lookup only and follows a final symlink; on failure errno is left for the
// caller to read.
FileHandle FileHandle::locate(const std::filesystem::path& path) {
  return FileHandle(::open(path.c_str(), O_PATH | O_CLOEXEC));
}

FileHandle FileHandle::adopt_socket(int descriptor) {
  FileHandle handle(descriptor);
  handle.socket_ = true;
  return handle;
}

Result<FileHandle> FileHandle::open_for_reading(const std::filesystem::path& path) {
  FileHandle located = locate(path);
  if (!located.is_open()) return fail(last_system_error_text());
  return located.open_located_for_reading();
}

// Works on a descriptor that is already located, so the file read is the one that was checked.
Result<FileHandle> FileHandle::open_located_for_reading() const {
  struct stat info {};
  if (::fstat(descriptor_, &info) != 0) return fail(last_system_error_text());
  if (!S_ISREG(info.st_mode)) return not_regular(info.st_mode);
  return reopen(*this, O_RDONLY);
}

// Any non-regular kind is refused rather than removed; a new file gets kNewFilePermissions.
Result<FileHandle> FileHandle::open_for_appending(const std::filesystem::path& path) {
  return open_regular_for_writing(path, O_WRONLY | O_APPEND, static_cast<mode_t>(kNewFilePermissions),
                                  OtherKinds::Refuse);
}

// permissions apply only when the file is created; an existing regular file keeps its mode.
Result<FileHandle> FileHandle::open_truncated(const std::filesystem::path& path, unsigned permissions) {
  return open_regular_for_writing(path, O_WRONLY | O_TRUNC, static_cast<mode_t>(permissions), OtherKinds::Replace);
}

// Without O_TRUNC an existing file keeps its content; readable chooses O_RDWR over O_WRONLY.
Result<FileHandle> FileHandle::open_unemptied(const std::filesystem::path& path, bool readable, unsigned permissions) {
  return open_regular_for_writing(path, readable ? O_RDWR : O_WRONLY, static_cast<mode_t>(permissions),
                                  OtherKinds::Replace);
}

Result<FileHandle> FileHandle::create_unique_beside(const std::filesystem::path& path, std::filesystem::path& created) {
  // The temporary is a hidden name in the same folder: /a/b.json gives /a/.b.json.new-XXXXXX.
  // mkostemp replaces the six X's and creates the file exclusively with mode 0600.
  std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".new-XXXXXX")).string();
  int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (descriptor < 0) return fail(last_system_error_text());
  // created gets the name only once the file exists, so a failure leaves it untouched.
  created = pattern;
  return FileHandle(descriptor);
}

Result<FileHandle> FileHandle::create_new(const std::filesystem::path& path, unsigned permissions) {
  // O_EXCL fails with EEXIST on any existing name, a link included, so this never opens an
  // existing file.
  FileHandle created(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, static_cast<mode_t>(permissions)));
  if (!created.is_open()) return fail(last_system_error_text());
  return created;
}

Result<FileHandle> FileHandle::open_own_name_emptied(const std::filesystem::path& path) {
  // O_NOFOLLOW together with O_PATH opens a final symlink itself, not its target, and the fstat
  // below then refuses it with ELOOP.
  FileHandle located(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!located.is_open()) {
    if (errno == ENOENT) return create_new(path);
    return fail(last_system_error_text());
  }
  struct stat info {};
  if (::fstat(located.descriptor(), &info) != 0) return fail(last_system_error_text());
  if (S_ISLNK(info.st_mode)) return fail(system_error_text(ELOOP));
  if (!S_ISREG(info.st_mode)) return not_regular(info.st_mode);
  return reopen(located, O_WRONLY | O_TRUNC);
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), socket_(other.socket_) {}

// Self-assignment changes nothing. Otherwise the held descriptor is closed before the other is
// taken over, and the moved-from handle is left at -1.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    socket_ = other.socket_;
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

Result<std::size_t> FileHandle::read_some(std::span<char> buffer) {
  for (;;) {
    // Only EINTR is retried; a count of 0 means end of file and is returned like any other count.
    ssize_t n = ::read(descriptor_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_system_error_text());
  }
}

Status FileHandle::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write_some(descriptor_, socket_, bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_system_error_text());
    }
    // A write that takes nothing would be retried for ever.
    if (n == 0) return fail(system_error_text(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return success();
}

Status FileHandle::truncate() {
  if (::ftruncate(descriptor_, 0) != 0) return fail(last_system_error_text());
  return success();
}

Status FileHandle::sync() {
  if (::fsync(descriptor_) != 0) return fail(last_system_error_text());
  return success();
}

Status FileHandle::close() {
  // The descriptor is given up before closing, so even a failed close leaves the handle closed and
  // the destructor never closes it again.
  int descriptor = std::exchange(descriptor_, -1);
  if (descriptor >= 0 && ::close(descriptor) != 0) return fail(last_system_error_text());
  return success();
}

Status FileHandle::add_permission_bits(unsigned bits) {
  struct stat info {};
  if (::fstat(descriptor_, &info) != 0) return fail(last_system_error_text());
  if ((info.st_mode & bits & 0777) == (bits & 0777)) return success();  // already there: no write to the inode
  // Only the permission bits are kept, with the new ones added: 0640 with bits 0111 becomes 0751.
  if (::fchmod(descriptor_, (info.st_mode & 0777) | (bits & 0777)) != 0) return fail(last_system_error_text());
  return success();
}

}  // namespace qw::platform
