// SHA-256 digests in the one written form the launcher compares and stores:
// 64 lower-case hex digits. No state; any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/file_handle.hpp"

// OpenSSL's digest context, whose header stays with the code that feeds it.
struct evp_md_ctx_st;

namespace qw::state {

// A SHA-256 fed piece by piece, for bytes seen on their way elsewhere (a copy).
class Sha256 {
 public:
  Sha256();

  void update(std::string_view bytes);
  // The digest of everything fed so far; feeding ends with it.
  std::string hex();

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context_;
};

// SHA-256 of a file's bytes, streamed through one buffer; fails with the
// system error text of the open or a read, or kNotRegularFileText for a pipe,
// device or socket, which is never opened.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// SHA-256 of an open file's bytes from its current position to its end.
Result<std::string> sha256_open_file_hex(platform::FileHandle& file);

// SHA-256 of the file when the path names a regular file (links followed),
// nothing when it names none; fails with the system error text of the open or
// a read. One lookup of the path answers both questions.
Result<std::optional<std::string>> sha256_regular_file_hex(const std::filesystem::path& path);

// Whether the path names a regular file whose SHA-256 is `expected` (compared
// as same_digest does); a file that cannot be read has no digest.
bool regular_file_has_digest(const std::filesystem::path& path, std::string_view expected);

// SHA-256 of bytes in memory.
std::string sha256_hex(std::string_view bytes);

// Equal length and equal ignoring the case of ASCII letters.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace qw::state
