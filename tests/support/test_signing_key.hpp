// THE TEST KEY: an Ed25519 key pair for tests, fixtures and the demo publisher
// only. Its private half is public in this repository, so nothing signed with
// it proves anything; the launcher's default build never trusts it.
#pragma once

#include <string_view>

namespace qw::testing {

// The 32-byte private seed, hexadecimal.
inline constexpr std::string_view kTestManifestPrivateKeyHex =
    "23536d85ec1906f8584773d2a4e85e444c1e9d2a3afd5947698cc6763dab43bd";
// Padded Base64 of the matching public key, the form MANIFEST_PUBLIC_KEY takes.
inline constexpr std::string_view kTestManifestPublicKey = "+0eBiNuDJ1VFHejS7e0FhnNdvl3dIhvWNVRsKYH34UE=";

}  // namespace qw::testing
