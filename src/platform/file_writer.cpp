/*
 * Writes a file from its start through a descriptor that one FileWriter owns. create opens or
 * truncates the file and adds any extra mode bits, write loops until every byte is out, and close
 * or the destructor releases the descriptor.
 */
#include "platform/file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_error.hpp"

namespace qw::platform {

Result<FileWriter> FileWriter::create(const std::filesystem::path& path, mode_t extra_mode_bits) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666 | extra_mode_bits);
  if (fd < 0) return fail(last_system_error_text());
  FileWriter writer(fd);
  if (extra_mode_bits != 0) {
    // The mode given to open only applies to a new file.
    struct stat info {};
    // open ignores the mode for an existing file, so the extra bits are added to its current ones:
    // a 0644 file with extra 0111 becomes 0755. On failure the writer going out of scope closes
    // the descriptor.
    if (::fstat(fd, &info) != 0 || ::fchmod(fd, (info.st_mode & 0777) | extra_mode_bits) != 0) {
      return fail(last_system_error_text());
    }
  }
  return writer;
}

FileWriter::FileWriter(FileWriter&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_system_error_text());
    }
    // A short write drops only the bytes that went out and loops for the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return success();
}

Status FileWriter::close() {
  int fd = fd_;
  // Cleared before the close, so the destructor never closes the descriptor a second time, even
  // after a failed close.
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) return fail(last_system_error_text());
  return success();
}

}  // namespace qw::platform
