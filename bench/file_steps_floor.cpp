// The file work of a per-file install and nothing else, in the fewest system
// calls the steps allow: for every file below <source> the missing-file check,
// a copy into a partial file read back for its digest, the rename into one
// flat cache folder, the cache entry's digest, a copy beside the target and
// the rename over it, and the digest of the installed file. No records, log,
// progress or manifest: what remains is the floor of those steps.
//
//     qw_bench_file_steps <source> <cache folder> <install folder>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunk = 64 * 1024;

struct Digest {
  EVP_MD* algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~Digest() {
    EVP_MD_CTX_free(context);
    EVP_MD_free(algorithm);
  }
};

std::string hex(const unsigned char* bytes, unsigned length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 15]);
  }
  return text;
}

// Reads the descriptor from its position to the end; empty on a read failure.
std::string digest_of(Digest& digest, int descriptor, char* buffer) {
  EVP_DigestInit_ex(digest.context, digest.algorithm, nullptr);
  for (;;) {
    ssize_t n = ::read(descriptor, buffer, kChunk);
    if (n < 0) return {};
    if (n == 0) break;
    EVP_DigestUpdate(digest.context, buffer, static_cast<std::size_t>(n));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> bytes{};
  unsigned length = 0;
  EVP_DigestFinal_ex(digest.context, bytes.data(), &length);
  return hex(bytes.data(), length);
}

std::string digest_of_text(Digest& digest, const std::string& text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> bytes{};
  unsigned length = 0;
  EVP_DigestInit_ex(digest.context, digest.algorithm, nullptr);
  EVP_DigestUpdate(digest.context, text.data(), text.size());
  EVP_DigestFinal_ex(digest.context, bytes.data(), &length);
  return hex(bytes.data(), length);
}

bool copy_between(int from, int to, char* buffer) {
  for (;;) {
    ssize_t n = ::read(from, buffer, kChunk);
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t written = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (written <= 0) return false;
      done += written;
    }
  }
}

bool install_one(Digest& digest, const fs::path& source, const std::string& key, const fs::path& cache,
                 const fs::path& install, char* buffer) {
  const fs::path target = install / key;
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) return true;  // the scan found it

  // Into the cache: no entry yet, the partial file removed, the copy read back.
  // The entry's name has the launcher's length and shape: two digests.
  const std::string name = digest_of_text(digest, key) + "-" + digest_of_text(digest, "/" + key);
  const fs::path entry = cache / name;
  const fs::path partial = cache / (name + ".download");
  if (int found = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC); found >= 0) ::close(found);
  ::unlink(partial.c_str());
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(partial.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0 || !copy_between(in, out, buffer) || ::lseek(out, 0, SEEK_SET) != 0) return false;
  const std::string fetched = digest_of(digest, out, buffer);
  ::close(in);
  ::close(out);
  if (fetched.empty() || ::rename(partial.c_str(), entry.c_str()) != 0) return false;

  // Out of the cache: its digest, then the copy beside the target renamed over it.
  int cached = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC);
  if (cached < 0 || digest_of(digest, cached, buffer) != fetched) return false;
  std::error_code ignored;
  fs::create_directories(target.parent_path(), ignored);
  const fs::path temporary = target.string() + ".quenwick-tmp";
  ::unlink(temporary.c_str());
  int beside = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (beside < 0 || ::lseek(cached, 0, SEEK_SET) != 0 || !copy_between(cached, beside, buffer)) return false;
  ::close(cached);
  ::close(beside);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return false;

  // The installed file's digest.
  int installed = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (installed < 0) return false;
  const bool same = digest_of(digest, installed, buffer) == fetched;
  ::close(installed);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <source> <cache folder> <install folder>\n", argv[0]);
    return 2;
  }
  const fs::path source = argv[1];
  const fs::path cache = argv[2];
  const fs::path install = argv[3];
  std::vector<std::string> keys;
  for (const auto& item : fs::recursive_directory_iterator(source)) {
    if (item.is_regular_file()) keys.push_back(fs::relative(item.path(), source).string());
  }
  fs::create_directories(cache);
  fs::create_directories(install);
  Digest digest;
  std::vector<char> buffer(kChunk);
  for (const auto& key : keys) {
    if (!install_one(digest, source / key, key, cache, install, buffer.data())) {
      std::fprintf(stderr, "failed at %s\n", key.c_str());
      return 1;
    }
  }
  return 0;
}
