// Base64 with the standard alphabet ("+" and "/") and "=" padding.
#pragma once

#include <string>
#include <string_view>

namespace qw::platform {

// The padded Base64 text of the bytes, without line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace qw::platform
