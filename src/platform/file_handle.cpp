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

ssize_t write_some(int descriptor, bool socket, std::string_view bytes) {
  if (socket) return ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return ::write(descriptor, bytes.data(), bytes.size());
}

}  // namespace

FileHandle FileHandle::adopt_socket(int descriptor) {
  FileHandle handle(descriptor);
  handle.socket_ = true;
  return handle;
}

Result<FileHandle> FileHandle::open_for_reading(const std::filesystem::path& path) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return fail(last_system_error_text());
  return FileHandle(descriptor);
}

Result<FileHandle> FileHandle::open_for_appending(const std::filesystem::path& path) {
  int descriptor =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(kNewFilePermissions));
  if (descriptor < 0) return fail(last_system_error_text());
  return FileHandle(descriptor);
}

Result<FileHandle> FileHandle::open_truncated(const std::filesystem::path& path, unsigned permissions) {
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(permissions));
  if (descriptor < 0) return fail(last_system_error_text());
  return FileHandle(descriptor);
}

Result<FileHandle> FileHandle::create_unique_beside(const std::filesystem::path& path, std::filesystem::path& created) {
  std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".new-XXXXXX")).string();
  int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (descriptor < 0) return fail(last_system_error_text());
  created = pattern;
  return FileHandle(descriptor);
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), socket_(other.socket_) {}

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

Status FileHandle::rewind() {
  if (::lseek(descriptor_, 0, SEEK_SET) != 0) return fail(last_system_error_text());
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
  int descriptor = std::exchange(descriptor_, -1);
  if (descriptor >= 0 && ::close(descriptor) != 0) return fail(last_system_error_text());
  return success();
}

Status FileHandle::add_permission_bits(unsigned bits) {
  struct stat info {};
  if (::fstat(descriptor_, &info) != 0) return fail(last_system_error_text());
  if ((info.st_mode & bits & 0777) == (bits & 0777)) return success();  // already there: no write to the inode
  if (::fchmod(descriptor_, (info.st_mode & 0777) | (bits & 0777)) != 0) return fail(last_system_error_text());
  return success();
}

}  // namespace qw::platform
