/*
 * Makes manifest signatures with OpenSSL. A hexadecimal seed is decoded to 32 bytes and turned
 * into an Ed25519 key. That key signs the canonical JSON of the manifest with manifestSignature
 * removed, and the 64-byte signature is Base64-encoded back into the document. sign_manifest_text
 * first parses the text with the launcher's JSON reader and returns the result pretty-printed.
 * Keys and contexts are freed by unique_ptr deleters, and the OpenSSL error queue is cleared after
 * each failed call so later calls find no errors left over.
 */
#include "support/manifest_signer.hpp"

#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "json/json_reader.hpp"
#include "manifest/canonical_json.hpp"

namespace qw::testing {
namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

Result<Pkey> private_key(std::string_view seed) {
  // The length is checked before OpenSSL sees the seed, so a wrong size gives a clear message.
  if (seed.size() != 32) return fail("an Ed25519 private seed has 32 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes_of(seed), seed.size()));
  if (!key) {
    ERR_clear_error();
    return fail("OpenSSL refused the Ed25519 private seed");
  }
  return key;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> ed25519_sign(std::string_view message, std::string_view private_seed) {
  auto key = private_key(private_seed);
  if (!key) return std::move(key).take_error();
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // An Ed25519 signature is 64 bytes; length goes in as the buffer size and comes out as the bytes
  // written.
  std::string signature(64, '\0');
  size_t length = signature.size();
  // Ed25519 is signed in one shot with no digest named. The && chain stops at the first step that
  // fails, including a null context.
  bool signed_ok = ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) == 1 &&
                   EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                                  bytes_of(message), message.size()) == 1;
  // The queue is cleared whether signing worked or not.
  ERR_clear_error();
  if (!signed_ok || length != 64) return fail("Ed25519 signing failed");
  return signature;
}

Result<std::string> ed25519_public_key(std::string_view private_seed) {
  auto key = private_key(private_seed);
  if (!key) return std::move(key).take_error();
  std::string public_key(32, '\0');
  size_t length = public_key.size();
  if (EVP_PKEY_get_raw_public_key(key->get(), reinterpret_cast<unsigned char*>(public_key.data()), &length) != 1 ||
      length != 32) {
    ERR_clear_error();
    return fail("OpenSSL gave no Ed25519 public key");
  }
  return public_key;
}

std::string base64_text(std::string_view bytes) {
  // Four characters for each 3 bytes, rounded up, plus one for the terminating NUL that
  // EVP_EncodeBlock writes. For 64 bytes that is 4*22+1 = 89, resized to the 88 characters
  // returned.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes_of(bytes), static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(length));
  return text;
}

Result<std::string> bytes_from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return fail("a hexadecimal key has an even number of digits");
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = hex_digit(hex[i]);
    int low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) return fail("a hexadecimal key holds only the digits 0-9 and a-f");
    // For example, "a7" gives 10*16+7 = 167.
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

Result<std::string> manifest_signature_for(const nlohmann::json& document, std::string_view private_key_hex) {
  if (!document.is_object()) return fail("a manifest is a JSON object");
  nlohmann::json unsigned_document = document;
  // Any signature already present is removed first, so signing a signed document again signs the
  // same text.
  unsigned_document.erase("manifestSignature");
  auto message = manifest::canonical_json(unsigned_document);
  if (!message) return std::move(message).take_error();
  auto seed = bytes_from_hex(private_key_hex);
  if (!seed) return std::move(seed).take_error();
  auto signature = ed25519_sign(*message, *seed);
  if (!signature) return std::move(signature).take_error();
  return base64_text(*signature);
}

Result<nlohmann::json> sign_manifest(nlohmann::json document, std::string_view private_key_hex) {
  auto signature = manifest_signature_for(document, private_key_hex);
  if (!signature) return std::move(signature).take_error();
  document["manifestSignature"] = *signature;
  return document;
}

Result<std::string> sign_manifest_text(std::string_view manifest_text, std::string_view private_key_hex) {
  auto document = json::parse_json_text(manifest_text);
  if (!document) return std::move(document).take_error();
  auto signed_document = sign_manifest(std::move(*document), private_key_hex);
  if (!signed_document) return std::move(signed_document).take_error();
  return json::to_pretty_text(*signed_document);
}

}  // namespace qw::testing
