// Signs manifests the way the publisher does: the canonical text of the
// document without manifestSignature, signed with Ed25519, Base64 into
// manifestSignature. Defaults to the test key.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "support/test_signing_key.hpp"

namespace qw::testing {

// The 64-byte Ed25519 signature of the message under a 32-byte private seed.
Result<std::string> ed25519_sign(std::string_view message, std::string_view private_seed);
// The 32 public key bytes of a private seed.
Result<std::string> ed25519_public_key(std::string_view private_seed);

// Padded standard Base64, no line breaks.
std::string base64_text(std::string_view bytes);
// The bytes of a hexadecimal text (lower or upper case); fails on anything else.
Result<std::string> bytes_from_hex(std::string_view hex);

// The Base64 signature of an object as the launcher checks it (its own
// manifestSignature, if any, left out of the signed text).
Result<std::string> manifest_signature_for(const nlohmann::json& document,
                                           std::string_view private_key_hex = kTestManifestPrivateKeyHex);

// The object with manifestSignature set to its signature.
Result<nlohmann::json> sign_manifest(nlohmann::json document,
                                     std::string_view private_key_hex = kTestManifestPrivateKeyHex);

// Reads a manifest text as the launcher's signature stage does, signs it and
// gives it back pretty-printed. The number forms survive: doubles keep a
// fraction or exponent, integers stay integers.
Result<std::string> sign_manifest_text(std::string_view manifest_text,
                                       std::string_view private_key_hex = kTestManifestPrivateKeyHex);

}  // namespace qw::testing
