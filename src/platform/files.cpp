#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/system_error.hpp"

namespace qw::platform {

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_system_error_text());
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string text = last_system_error_text();
      ::close(fd);
      return fail(std::move(text));
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Result<std::string> read_utf8_text_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return fail(std::string(kInvalidUtf8Text));
  return bytes;
}

Status create_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return success();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(system_error_text(error.value()));
  return success();
}

namespace {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_system_error_text());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return success();
}

// Everything up to the rename; the caller removes the new file when this fails.
Status fill_and_close(int fd, std::string_view bytes) {
  Status written = write_all(fd, bytes);
  // The data must be on disk before the rename makes it the file's content.
  if (written && ::fsync(fd) != 0) written = fail(last_system_error_text());
  if (::close(fd) != 0 && written) written = fail(last_system_error_text());
  return written;
}

}  // namespace

Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path folder = path.parent_path();
  // A dot-name beside the target: same file system, so the rename is atomic.
  std::string pattern = (folder / ("." + path.filename().string() + ".new-XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(last_system_error_text());

  Status filled = fill_and_close(fd, bytes);
  if (filled && ::rename(pattern.c_str(), path.c_str()) != 0) filled = fail(last_system_error_text());
  if (!filled) {
    ::unlink(pattern.c_str());
    return filled;
  }
  // Make the rename itself durable; a failure here no longer loses either version.
  int folder_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    ::fsync(folder_fd);
    ::close(folder_fd);
  }
  return success();
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    int extra;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    if (p[1] < low || p[1] > high) return false;
    for (int i = 2; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += extra + 1;
  }
  return true;
}

}  // namespace qw::platform
