// Protecting small secrets (the launch token) for the current user.
//
// Stands in for the Windows data protection of the current user: the bytes are
// sealed with AES-256-GCM under a random 256-bit key that belongs to this user.
// The key lives in the user's login keyring through the Secret Service when
// one answers with an unlocked default collection; otherwise (no session bus,
// no keyring daemon, a locked collection) in a 0600 file whose path the caller
// names. Nothing here ever prompts the user. The key is created on first use.
//
// A protected blob is the 12-byte nonce, the ciphertext and the 16-byte tag,
// in that order. Callable from any thread; blocks on D-Bus and file calls.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qw::platform {

// The sealed blob of the bytes. Fails with the system error text of the key
// file, or a text of its own when the cipher fails.
Result<std::string> protect_for_current_user(std::string_view bytes, const std::filesystem::path& fallback_key_file);

// The exact bytes that protect_for_current_user sealed, tried under the
// keyring's key and then the key file's. Fails when neither key opens the blob.
Result<std::string> unprotect_for_current_user(std::string_view sealed, const std::filesystem::path& fallback_key_file);

}  // namespace qw::platform
