/*
 * Computes SHA-256 through OpenSSL's EVP interface and writes it as lower-case hex. The streaming
 * Sha256 class owns a digest context set up on construction. The file helpers open a file and feed
 * it chunk by chunk through that class, while sha256_hex hashes a buffer in one call. Digests are
 * compared ignoring ASCII case.
 */
#include "state/sha256.hpp"

#include <array>
#include <memory>

#include <openssl/evp.h>

#include "base/ascii.hpp"
#include "platform/files.hpp"

namespace qw::state {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Fetched from the provider once: a fetch per digest takes the provider's
// lock, which many threads hashing small files would meet at.
const EVP_MD* sha256_method() {
  // A local static, set up once even when many threads call first; if the fetch fails, the
  // built-in EVP_sha256 descriptor is used instead.
  static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> method(EVP_MD_fetch(nullptr, "SHA256", nullptr),
                                                                      &EVP_MD_free);
  return method ? method.get() : EVP_sha256();
}

// Each context has its own running state; only the method descriptor is shared.
DigestContext sha256_context() {
  DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), sha256_method(), nullptr);
  return context;
}

// Each byte gives two digits, high half first: 0x3A becomes "3a".
std::string lower_hex(const unsigned char* bytes, size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    hex.push_back(kHex[bytes[i] >> 4]);
    hex.push_back(kHex[bytes[i] & 0x0F]);
  }
  return hex;
}

std::string final_hex(EVP_MD_CTX* context) {
  // Sized for the largest digest OpenSSL supports; length reports the 32 bytes SHA-256 writes,
  // giving 64 hex digits.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest.data(), &length);
  return lower_hex(digest.data(), length);
}

}  // namespace

Sha256::Sha256() : context_(sha256_context()) {}

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()); }

std::string Sha256::hex() { return final_hex(context_.get()); }

// Each chunk goes straight into the digest, so memory use does not grow with the file.
Result<std::string> sha256_open_file_hex(platform::FileHandle& file) {
  Sha256 digest;
  auto read = platform::read_open_file_chunks(file, [&](std::string_view chunk) { digest.update(chunk); });
  if (!read) return std::move(read).take_error();
  return digest.hex();
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  auto file = platform::FileHandle::open_for_reading(path);
  if (!file) return std::move(file).take_error();
  return sha256_open_file_hex(*file);
}

// One call both classifies and opens the path, so the file hashed is the one classified. An
// existing path that is not a regular file yields an empty optional, not an error.
Result<std::optional<std::string>> sha256_regular_file_hex(const std::filesystem::path& path) {
  auto opened = platform::open_if_regular_file(path);
  if (!opened) return std::move(opened).take_error();
  if (opened->kind != platform::PathKind::RegularFile) return std::optional<std::string>();
  auto digest = sha256_open_file_hex(opened->file);
  if (!digest) return std::move(digest).take_error();
  return std::optional<std::string>(std::move(*digest));
}

// Read errors and paths that name no regular file both answer false.
bool regular_file_has_digest(const std::filesystem::path& path, std::string_view expected) {
  auto digest = sha256_regular_file_hex(path);
  return digest && *digest && same_digest(**digest, expected);
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256_method(), nullptr);
  return lower_hex(digest.data(), length);
}

// Upper-case hex such as "AB12" matches the lower-case "ab12" written here; differing lengths
// never match, so a prefix never passes.
bool same_digest(std::string_view a, std::string_view b) { return base::equal_ignoring_ascii_case(a, b); }

}  // namespace qw::state
