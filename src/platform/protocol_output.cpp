/*
 * Moves the standard output onto a new close-on-exec descriptor and wraps that descriptor in a
 * buffered ostream, while descriptor 1 is pointed at the standard error. DescriptorBuffer fills a
 * 4096-byte array and hands its filled part to write_all on sync or when full. DescriptorStream
 * owns one such buffer and installs it as its streambuf.
 */
#include "platform/protocol_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <streambuf>
#include <string_view>
#include <utility>

#include "platform/file_handle.hpp"
#include "platform/system_error.hpp"

namespace qw::platform {
namespace {

// Buffered writes to a descriptor that the buffer owns.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(FileHandle descriptor) : descriptor_(std::move(descriptor)) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  ~DescriptorBuffer() override { sync(); }
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

 protected:
  int sync() override {
    bool written = descriptor_.write_all(std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase()))).ok();
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return written ? 0 : -1;
  }
  // A full buffer is written out first. An eof argument only flushes and reports success.
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

 private:
  FileHandle descriptor_;
  std::array<char, 4096> buffer_{};
};

class DescriptorStream : public std::ostream {
 public:
  explicit DescriptorStream(FileHandle descriptor) : std::ostream(nullptr), buffer_(std::move(descriptor)) {
    // rdbuf is set in the body because buffer_ is built after the ostream base, which therefore
    // starts with no buffer.
    rdbuf(&buffer_);
  }

 private:
  DescriptorBuffer buffer_;
};

}  // namespace

Result<std::unique_ptr<std::ostream>> take_standard_output_for_protocol() {
  // With STDERR_FILENO + 1 as the floor, F_DUPFD_CLOEXEC takes the lowest free descriptor above 2,
  // so the copy never lands on 0, 1 or 2.
  FileHandle protocol(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!protocol.is_open()) return fail(last_system_error_text());
  // Redirected only once the copy exists, so the protocol's target is not lost.
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return fail(last_system_error_text());
  return std::unique_ptr<std::ostream>(std::make_unique<DescriptorStream>(std::move(protocol)));
}

}  // namespace qw::platform
