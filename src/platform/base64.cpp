/*
 * Encodes bytes as padded Base64, three input bytes to four characters.
 */
#include "platform/base64.hpp"

#include <cstdint>

namespace qw::platform {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string text;
  // The result size is reserved exactly: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t count = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group <<= 8;
      if (k < count) group |= static_cast<unsigned char>(bytes[i + k]);
    }
    // count bytes fill count + 1 characters; the rest of the quartet is padding.
    for (size_t k = 0; k < 4; ++k) {
      // With one byte left, count is 1: characters 0 and 1 come from the byte, and the other two
      // are "=".
      text.push_back(k <= count ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return text;
}

}  // namespace qw::platform
