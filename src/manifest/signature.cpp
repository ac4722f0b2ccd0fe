#include "manifest/signature.hpp"

#include <memory>

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "base/base64.hpp"
#include "build_settings.hpp"
#include "manifest/canonical_json.hpp"

namespace qw::manifest {
namespace {

constexpr size_t kPublicKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;

Result<std::string> decode_exact(std::string_view text, std::string_view label, size_t required) {
  auto bytes = base::base64_decode(text);
  if (!bytes) return fail(fmt::format("{}: base64 не читается: {}", label, bytes.error()));
  if (bytes->size() != required) {
    return fail(fmt::format("{}: ожидали {} байт, получили {}", label, required, bytes->size()));
  }
  return bytes;
}

// "Manifest public key неверный: " and the curve layer's reason.
std::string public_key_error(std::string_view reason) {
  return fmt::format("Manifest public key неверный: {}", reason);
}

struct BnDeleter {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxDeleter {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

Bn bn_from_hex(const char* hex) {
  BIGNUM* n = nullptr;
  BN_hex2bn(&n, hex);
  return Bn(n);
}

// RFC 8032 section 5.1.3 point decoding. OpenSSL decodes the key only inside
// the verification and reports a bad point as a mismatch; the key gets its
// own message, so it is decoded here first.
Status decode_point(const std::string& encoded) {
  unsigned char y_bytes[kPublicKeyBytes];
  for (size_t i = 0; i < kPublicKeyBytes; ++i) y_bytes[i] = static_cast<unsigned char>(encoded[i]);
  const bool x_odd = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7F;

  std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
  Bn p = bn_from_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
  Bn d = bn_from_hex("52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3");
  Bn y(BN_lebin2bn(y_bytes, kPublicKeyBytes, nullptr));
  Bn u(BN_new()), v(BN_new()), x2(BN_new()), x(BN_new()), one(BN_new());
  if (!ctx || !p || !d || !y || !u || !v || !x2 || !x || !one || !BN_one(one.get())) {
    return fail(public_key_error("out of memory"));
  }
  if (BN_cmp(y.get(), p.get()) >= 0) return fail(public_key_error("y coordinate is not below the field prime"));

  // x^2 = (y^2 - 1) / (d y^2 + 1)
  bool computed = BN_mod_sqr(u.get(), y.get(), p.get(), ctx.get()) &&
                  BN_mod_mul(v.get(), u.get(), d.get(), p.get(), ctx.get()) &&
                  BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()) &&
                  BN_mod_sub(u.get(), u.get(), one.get(), p.get(), ctx.get()) &&
                  BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) != nullptr &&
                  BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get());
  if (!computed) {
    ERR_clear_error();
    return fail(public_key_error("point arithmetic failed"));
  }
  if (BN_is_zero(x2.get())) {
    if (x_odd) return fail(public_key_error("x is zero but its sign bit is set"));
    return success();
  }
  if (BN_mod_sqrt(x.get(), x2.get(), p.get(), ctx.get()) == nullptr) {
    ERR_clear_error();
    return fail(public_key_error("not a point of the curve"));
  }
  return success();
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// OpenSSL's Ed25519 verification is the cofactorless equation: it rejects an
// S at or above the group order, compares the encoded [S]B - [k]A with R byte
// for byte, and tests neither R nor the key for small order.
bool signature_holds(const std::string& key, const std::string& signature, const std::string& message) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  bool holds = pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
               EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  ERR_clear_error();
  return holds;
}

// The 64 signature bytes, or "manifest signature: …" naming the fault.
Result<std::string> decode_signature(std::string_view signature_base64) {
  return decode_exact(signature_base64, "manifest signature", kSignatureBytes);
}

// The steps after the reading, in their order: a signature string at the top
// level, the canonical text, the key, the signature's form, the key's point,
// and the equation.
Status check_signature(CanonicalReading& reading, std::string_view public_key_base64) {
  if (!reading.is_object || !reading.omitted_text) return fail("Manifest не подписан: нет manifestSignature");
  const std::string signature_text = std::move(*reading.omitted_text);
  if (!reading.written) return reading.written;
  const std::string& message = reading.text;

  auto key = decode_exact(public_key_base64, "manifest public key", kPublicKeyBytes);
  if (!key) return std::move(key).take_error();
  auto signature = decode_signature(signature_text);
  if (!signature) return std::move(signature).take_error();
  if (auto point = decode_point(*key); !point) return point;

  if (!signature_holds(*key, *signature, message)) return fail(signature_mismatch_error());
  return success();
}

}  // namespace

std::string signature_mismatch_error() { return "Manifest signature не прошла проверку. Возможна подмена manifest."; }

SignedReading verify_manifest_signature(std::string_view manifest_text, std::string_view public_key_base64,
                                        const std::function<Status(json::Source&)>& read_record) {
  // Read straight from the text: a document tree of a large manifest would
  // cost many times the text's own size.
  auto reading = canonical_json_of_text(manifest_text, "manifestSignature", read_record);
  if (!reading) return {.signature = fail(unreadable_manifest_error(reading.error()))};
  return {.signature = check_signature(*reading, public_key_base64), .record = std::move(reading->record)};
}

Status verify_manifest_signature(std::string_view manifest_text, std::string_view public_key_base64) {
  return verify_manifest_signature(manifest_text, public_key_base64, {}).signature;
}

Status verify_manifest_signature(std::string_view manifest_text) {
  return verify_manifest_signature(manifest_text, kManifestPublicKey);
}

}  // namespace qw::manifest
