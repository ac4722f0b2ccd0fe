// The publisher's Ed25519 signature over a fetched manifest text.
//
// manifestSignature (top level, a string) holds padded Base64 of R then S;
// the signed message is the canonical text of the document without that key,
// so member order, whitespace and escapes do not matter while any value,
// number form or other key does. The check is the cofactorless RFC 8032
// equation with S below the group order: neither R nor the key is tested for
// small order. Pure; runs on the fetch task's worker thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/json_reader.hpp"

namespace qw::manifest {

// Nothing, or the message the fetch logs and fails with. `public_key_base64`
// is padded Base64 of the 32 key bytes; the launcher passes kManifestPublicKey.
Status verify_manifest_signature(std::string_view manifest_text, std::string_view public_key_base64);
// The same with the built-in key.
Status verify_manifest_signature(std::string_view manifest_text);

// The check, and a record read from the same pass over the text: `read_record`
// pulls the document through the source it is handed (canonical_json_of_text).
// `signature` is the check's outcome, which comes first: a text that is not
// JSON fails there, whatever the record reader met before the fault. `record`
// is the record reader's own outcome, to be looked at once the check passed.
struct SignedReading {
  Status signature = success();
  Status record = success();
};
SignedReading verify_manifest_signature(std::string_view manifest_text, std::string_view public_key_base64,
                                        const std::function<Status(json::Source&)>& read_record);

std::string signature_mismatch_error();

// "Manifest JSON не читается: " and the reader's reason: a text that is no
// JSON document, found by the signature check or the record reader.
inline std::string unreadable_manifest_error(std::string_view reason) {
  return "Manifest JSON не читается: " + std::string(reason);
}

}  // namespace qw::manifest
