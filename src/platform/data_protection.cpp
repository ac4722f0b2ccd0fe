/*
 * Seals and opens small byte strings with AES-256-GCM under a per-user key, taken first from the
 * Secret Service's unlocked default collection and otherwise from a key file.
 * protect_for_current_user finds or makes the key under one process-wide mutex. It tries the
 * keyring, storing a fresh random key there when none is found, then reads the file, then creates
 * the file. It then seals with a fresh random nonce. unprotect_for_current_user never makes a key:
 * it tries the keyring's key, then the file's, and returns the first plaintext whose tag checks.
 * The keyring keeps the key as base64 text; the file keeps the raw 32 bytes.
 */
#include "platform/data_protection.hpp"

#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>

#include "base/base64.hpp"
#include "platform/environment.hpp"
#include "platform/file_handle.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"

namespace qw::platform {
namespace {

// AES-256-GCM sizes: a 256-bit key, the 96-bit nonce GCM takes as it is, and a full 128-bit tag.
// seal and open_sealed lay out and split every blob by these three numbers.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// Returned when random bytes or any cipher step fail; the text never tells which one did.
constexpr std::string_view kCipherFailedText = "the data could not be sealed for the current user";
// The only failure of unprotecting. A blob that is too short, altered, or sealed under another key
// all end here alike.
constexpr std::string_view kNotOpenedText = "the protected data does not open with this user's key";

using Key = std::array<unsigned char, kKeyBytes>;

// --- the keyring ---

const SecretSchema* key_schema() {
  // A function-local static, so the schema's address stays valid for every libsecret call that is
  // given it. Items are matched on the one string attribute "purpose".
  static const SecretSchema schema = {
      "org.quenwick.Launcher.ProtectionKey", SECRET_SCHEMA_NONE, {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &schema;
}

// GLib would otherwise start a bus daemon of its own (autolaunch) when none is
// running; without an address or a user bus socket there is no keyring to ask.
bool session_bus_may_answer() {
  // A set address decides alone: an empty one means no bus, and XDG_RUNTIME_DIR is then not looked
  // at.
  if (auto address = environment_variable("DBUS_SESSION_BUS_ADDRESS")) return !address->empty();
  auto runtime = environment_variable("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return false;
  // Only a socket named bus in the runtime folder counts; a missing path or a file of another kind
  // means no bus.
  struct stat info {};
  return ::stat((*runtime + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Releases keyring objects with g_object_unref on every return path.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// The unlocked default collection, or nothing. Locked counts as absent: opening
// it would prompt, and the key must never cost the user a dialog.
GObjectPtr<SecretCollection> unlocked_default_collection() {
  // Checked first so that secret_service_get_sync is never called when it could only autolaunch a
  // bus or fail.
  if (!session_bus_may_answer()) return nullptr;
  GError* error = nullptr;
  GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  // Errors are discarded: every failure ends as an absent collection, and the caller then falls
  // back to the key file.
  if (error) g_error_free(error);
  if (!service) return nullptr;
  error = nullptr;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                                           SECRET_COLLECTION_NONE, nullptr, &error));
  if (error) g_error_free(error);
  // A locked collection is released here just like a missing one, so the caller never triggers an
  // unlock prompt.
  if (!collection || secret_collection_get_locked(collection.get())) return nullptr;
  return collection;
}

// Each call builds a new table that the caller must unref. Search and store use the same attribute
// value, so a stored key is found again.
GHashTable* key_attributes() { return secret_attributes_build(key_schema(), "purpose", "launch-token", nullptr); }

std::optional<Key> key_from_text(std::string_view text) {
  // Text that is not base64, or that decodes to anything but 32 bytes, counts as no key. A valid
  // stored key is 44 base64 characters with padding.
  auto bytes = base::base64_decode(text);
  if (!bytes || bytes->size() != kKeyBytes) return std::nullopt;
  Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::optional<Key> find_keyring_key(SecretCollection* collection) {
  GHashTable* attributes = key_attributes();
  GError* error = nullptr;
  // With SECRET_SEARCH_LOAD_SECRETS the found items carry their secrets, which
  // secret_item_get_secret below returns only when they are loaded.
  GList* items =
      secret_collection_search_sync(collection, key_schema(), attributes, SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) g_error_free(error);
  std::optional<Key> key;
  // Stops at the first item that decodes to a key and skips items with no secret or a malformed
  // one. No match gives a null list, so the loop does not run.
  for (GList* node = items; node && !key; node = node->next) {
    SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(node->data));
    if (!value) continue;
    gsize length = 0;
    const gchar* text = secret_value_get(value, &length);
    key = key_from_text(std::string_view(text, length));
    secret_value_unref(value);
  }
  // Frees the list and unrefs every item in it, including the ones after the item that gave the
  // key.
  g_list_free_full(items, g_object_unref);
  return key;
}

bool store_keyring_key(SecretCollection* collection, const Key& key) {
  // Stored as base64 text with a text/plain content type, which key_from_text decodes back into
  // the 32 bytes.
  std::string text = base::base64_encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  SecretValue* value = secret_value_new(text.c_str(), static_cast<gssize>(text.size()), "text/plain");
  GHashTable* attributes = key_attributes();
  GError* error = nullptr;
  // With SECRET_ITEM_CREATE_REPLACE, an item that has the same attributes is overwritten rather
  // than joined by a second one.
  GObjectPtr<SecretItem> item(secret_item_create_sync(collection, key_schema(), attributes, "Quenwick launcher key",
                                                      value, SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
  g_hash_table_unref(attributes);
  secret_value_unref(value);
  if (error) g_error_free(error);
  // Only whether an item came back decides the result; the error itself is dropped.
  return item != nullptr;
}

std::optional<Key> random_key() {
  Key key{};
  // RAND_bytes returns 1 only on success; any other value leaves no key.
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
  return key;
}

// With create false a missing key stays missing, so unprotecting never writes to the keyring.
std::optional<Key> keyring_key(bool create) {
  auto collection = unlocked_default_collection();
  if (!collection) return std::nullopt;
  // An existing key always wins over making one, so repeated protects seal under the same key.
  if (auto found = find_keyring_key(collection.get())) return found;
  if (!create) return std::nullopt;
  auto key = random_key();
  if (!key || !store_keyring_key(collection.get(), *key)) return std::nullopt;
  return key;
}

// --- the key file ---

std::optional<Key> read_key_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  // An unreadable file, or one of any length but 32 bytes, counts as no key; create_key_file may
  // then replace it.
  if (!bytes || bytes->size() != kKeyBytes) return std::nullopt;
  Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// Writes a new key beside the path with mode 0600 and puts it in place: by a
// link when no key file exists yet (so a concurrent first use keeps the one
// that won), by a rename over a file that holds no key.
Result<Key> create_key_file(const std::filesystem::path& path) {
  if (auto made = create_folders(path.parent_path()); !made) return std::move(made).take_error();
  auto key = random_key();
  if (!key) return fail(std::string(kCipherFailedText));
  std::filesystem::path temporary = path;
  // The suffix carries the process and thread ids, so concurrent writers never share a temporary
  // name.
  temporary += ".new-" + std::to_string(::getpid()) + "-" + std::to_string(::gettid());
  // Mode 0600 applies when the temporary is created, so only this user can read the key.
  auto file = FileHandle::open_truncated(temporary, 0600);
  if (!file) return std::move(file).take_error();
  Status written = file->write_all(std::string_view(reinterpret_cast<const char*>(key->data()), key->size()));
  Status closed = file->close();
  // A close failure counts only when the write succeeded, so the first error is the one returned.
  if (written && !closed) written = closed;
  if (!written) {
    ::unlink(temporary.c_str());
    return std::move(written).take_error();
  }
  // link never replaces an existing name; it fails with EEXIST, which lets a key placed first by
  // another process win.
  if (::link(temporary.c_str(), path.c_str()) == 0) {
    ::unlink(temporary.c_str());
    return *key;
  }
  int link_error = errno;
  if (link_error == EEXIST) {
    // Another writer's key is adopted and this one is dropped, so both sides seal under the same
    // key.
    if (auto existing = read_key_file(path)) {
      ::unlink(temporary.c_str());
      return *existing;
    }
    // The name holds something that is not a 32-byte key, so the new key replaces it by rename.
    if (::rename(temporary.c_str(), path.c_str()) == 0) return *key;
    link_error = errno;
  }
  ::unlink(temporary.c_str());
  // Any other link error, or a failed rename, removes the temporary and returns the system text
  // for that errno.
  return fail(system_error_text(link_error));
}

// --- the cipher ---

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The blob is built in place: nonce, then ciphertext as long as the plaintext (GCM adds no
// padding), then the tag. For example, 5 plaintext bytes give 12 + 5 + 16 = 33 bytes.
std::optional<std::string> seal(std::string_view plain, const Key& key) {
  std::array<unsigned char, kNonceBytes> nonce{};
  // Each seal draws a fresh nonce and stores it at the front of the blob, where open_sealed reads
  // it back.
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return std::nullopt;
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
    return std::nullopt;
  }
  std::string sealed(kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  std::copy(nonce.begin(), nonce.end(), out);
  int length = 0;
  // Update is skipped for empty plaintext and length stays 0; the blob is then only the nonce and
  // the tag.
  if (!plain.empty() && EVP_EncryptUpdate(context.get(), out + kNonceBytes, &length, bytes_of(plain),
                                          static_cast<int>(plain.size())) != 1) {
    return std::nullopt;
  }
  int final_length = 0;
  // Final writes no ciphertext bytes for GCM, but it must run before the tag can be read.
  if (EVP_EncryptFinal_ex(context.get(), out + kNonceBytes + length, &final_length) != 1) return std::nullopt;
  // The tag goes right after the ciphertext, at offset 12 + plain.size().
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out + kNonceBytes + plain.size()) != 1) {
    return std::nullopt;
  }
  return sealed;
}

std::optional<std::string> open_sealed(std::string_view sealed, const Key& key) {
  // Anything shorter than 28 bytes cannot hold both a nonce and a tag, so it is refused before any
  // decryption.
  if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
  std::string_view nonce = sealed.substr(0, kNonceBytes);
  std::string_view cipher = sealed.substr(kNonceBytes, sealed.size() - kNonceBytes - kTagBytes);
  // The tag is copied into a string because the ctrl call takes a non-const pointer, and a
  // string_view only gives a const one.
  std::string tag(sealed.substr(sealed.size() - kTagBytes));
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes_of(nonce)) != 1) {
    return std::nullopt;
  }
  // The plaintext is as long as the ciphertext, and it is returned only when the tag check in
  // Final passes.
  std::string plain(cipher.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int length = 0;
  if (!cipher.empty() &&
      EVP_DecryptUpdate(context.get(), out, &length, bytes_of(cipher), static_cast<int>(cipher.size())) != 1) {
    return std::nullopt;
  }
  // The expected tag must be set before Final, because that is where GCM compares it.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1) return std::nullopt;
  int final_length = 0;
  // Final fails on a wrong key, a changed byte or a changed tag, and the decrypted bytes are then
  // dropped.
  if (EVP_DecryptFinal_ex(context.get(), out + length, &final_length) != 1) return std::nullopt;
  return plain;
}

// Two first uses at once must not each store a key of their own.
std::mutex& key_creation_lock() {
  // A function-local static, so it is built on first use and no static initialisation order
  // matters.
  static std::mutex lock;
  return lock;
}

}  // namespace

Result<std::string> protect_for_current_user(std::string_view bytes, const std::filesystem::path& fallback_key_file) {
  std::optional<Key> key;
  {
    // Held across keyring lookup, keyring store and file creation, so threads of this process
    // settle on one key. Sealing runs after the lock is released.
    std::lock_guard lock(key_creation_lock());
    key = keyring_key(/*create=*/true);
    // The file is read only when no unlocked keyring answered or when storing a new key there
    // failed.
    if (!key) key = read_key_file(fallback_key_file);
    if (!key) {
      auto created = create_key_file(fallback_key_file);
      if (!created) return std::move(created).take_error();
      key = *created;
    }
  }
  auto sealed = seal(bytes, *key);
  if (!sealed) return fail(std::string(kCipherFailedText));
  return std::move(*sealed);
}

Result<std::string> unprotect_for_current_user(std::string_view sealed,
                                               const std::filesystem::path& fallback_key_file) {
  // Both candidates are fetched before the loop; absent ones are skipped. A blob sealed with the
  // file's key while the keyring was away still opens after the keyring gets a key of its own.
  for (const auto& key : {keyring_key(/*create=*/false), read_key_file(fallback_key_file)}) {
    if (!key) continue;
    if (auto plain = open_sealed(sealed, *key)) return std::move(*plain);
  }
  return fail(std::string(kNotOpenedText));
}

}  // namespace qw::platform
