// Base64 with the standard alphabet ("+" and "/") and "=" padding.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qw::base {

// The padded Base64 text of the bytes, without line breaks.
std::string base64_encode(std::string_view bytes);

// The bytes of a padded Base64 text, decoded strictly: only the standard
// alphabet, "=" only as the final padding, the length a multiple of four and
// the unused low bits of the last symbol zero. The empty text gives no bytes.
// Failures name the fault: "invalid symbol <byte> at position <i>",
// "invalid input length <n>", "invalid last symbol <byte> at position <i>",
// "invalid padding" (bytes in decimal, positions from 0).
Result<std::string> base64_decode(std::string_view text);

}  // namespace qw::base
