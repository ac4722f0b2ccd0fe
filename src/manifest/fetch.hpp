// Fetching the release manifest: from the publisher's default address,
// another address, or a local file; then the signature check, the record
// reading and validation, with one log line at the start and one at the end
// of every outcome. Nothing is kept between fetches: every fetch makes its own
// HTTP client and drops it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "manifest/records.hpp"
#include "platform/http_client.hpp"

namespace qw::manifest {

// The built-in default manifest address.
std::string default_manifest_url();

// 30 s to connect, a stall of under 1 byte/s for 60 s, and at most 16 MiB of
// manifest text: a server that never answers must not leave the page waiting
// for ever. Each ends the fetch with the HTTP client's error text.
platform::HttpLimits manifest_fetch_limits();

struct FetchOptions {
  // Padded Base64 of the Ed25519 key the manifest must be signed with.
  std::string public_key_base64;
  platform::HttpLimits limits = manifest_fetch_limits();
};

// The source as the page sent it (blank: the default address). Gives a
// manifest that passed the signature check and validation, manifestSignature
// as the document had it, or the one error message. Blocks the calling worker.
Result<LauncherManifest> fetch_manifest_task(std::string_view source, const FetchOptions& options);

}  // namespace qw::manifest
