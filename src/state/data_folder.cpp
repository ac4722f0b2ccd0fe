#include "state/data_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include <openssl/evp.h>

#include "platform/clock.hpp"
#include "platform/hidden_attribute.hpp"
#include "platform/known_folders.hpp"
#include "platform/system_error.hpp"

namespace qw::state {
namespace fs = std::filesystem;
namespace {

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

}  // namespace

Result<fs::path> launcher_data_dir() {
  auto base = platform::local_app_data_folder();
  if (!base) base = platform::roaming_app_data_folder();
  if (!base) return fail(kDataFolderUnresolvedText);
  return *base / "Quenwick" / "Launcher";
}

Result<fs::path> launcher_cache_dir() {
  auto data = launcher_data_dir();
  if (!data) return data;
  return *data / "Cache";
}

Result<fs::path> installed_state_path() {
  auto data = launcher_data_dir();
  if (!data) return data;
  return *data / "installed.json";
}

void hide_path(const fs::path& path) { platform::set_hidden_attribute(path); }

std::string unix_seconds_string_at(std::chrono::system_clock::time_point moment) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
  // Truncation toward zero keeps a moment within the first second before 1970 at 0 too.
  return std::to_string(seconds > 0 ? seconds : 0);
}

std::string unix_seconds_string() { return unix_seconds_string_at(platform::system_now()); }

Result<std::string> sha256_file_hex(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(platform::last_system_error_text());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);

  constexpr size_t kBufferSize = 64 * 1024;
  auto buffer = std::make_unique<unsigned char[]>(kBufferSize);
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), kBufferSize);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string text = platform::last_system_error_text();
      ::close(fd);
      return fail(std::move(text));
    }
    EVP_DigestUpdate(context.get(), buffer.get(), static_cast<size_t>(n));
  }
  ::close(fd);

  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  return lower_hex(digest.data(), length);
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return lower_hex(digest.data(), length);
}

fs::path quarantine_name(const fs::path& path, const std::string& seconds) {
  std::string name = path.filename().string();
  std::string extension = "broken-" + seconds + ".json";
  size_t dot = name.rfind('.');
  // A name without a dot, or whose only dot leads it, keeps its whole text.
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return path.parent_path() / (stem + "." + extension);
}

void quarantine_broken_file(const fs::path& path) {
  std::error_code error;
  auto status = fs::status(path, error);  // follows links, as the metadata read does
  if (error || !fs::exists(status)) return;
  fs::rename(path, quarantine_name(path, unix_seconds_string()), error);
}

}  // namespace qw::state
