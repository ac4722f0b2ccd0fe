#include "platform/protocol_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <streambuf>

#include "platform/system_error.hpp"

namespace qw::platform {
namespace {

bool write_all(int descriptor, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t written = ::write(descriptor, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

// Buffered writes to a descriptor that the buffer owns.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int descriptor) : descriptor_(descriptor) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  ~DescriptorBuffer() override {
    sync();
    ::close(descriptor_);
  }
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

 protected:
  int sync() override {
    bool written = write_all(descriptor_, pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return written ? 0 : -1;
  }
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

 private:
  int descriptor_;
  std::array<char, 4096> buffer_{};
};

class DescriptorStream : public std::ostream {
 public:
  explicit DescriptorStream(int descriptor) : std::ostream(nullptr), buffer_(descriptor) { rdbuf(&buffer_); }

 private:
  DescriptorBuffer buffer_;
};

}  // namespace

Result<std::unique_ptr<std::ostream>> take_standard_output_for_protocol() {
  int protocol = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (protocol < 0) return fail(last_system_error_text());
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::string error = last_system_error_text();
    ::close(protocol);
    return fail(error);
  }
  return std::unique_ptr<std::ostream>(std::make_unique<DescriptorStream>(protocol));
}

}  // namespace qw::platform
