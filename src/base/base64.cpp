#include "base/base64.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace qw::base {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a symbol of the standard alphabet, or -1.
int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// How many "=" complete a last group of `symbols` symbols (1 never can).
size_t padding_for(size_t symbols) { return symbols == 0 ? 0 : 4 - symbols; }

Error invalid_symbol(unsigned char byte, size_t position) {
  return fail(fmt::format("invalid symbol {} at position {}", byte, position));
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string text;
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
      text.push_back(k <= count ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return text;
}

Result<std::string> base64_decode(std::string_view text) {
  // A byte that belongs nowhere wins over a misplaced "=": a line feed after
  // the padding is named itself, not the padding it makes look early.
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte != '=' && symbol_value(byte) < 0) return invalid_symbol(byte, i);
  }
  size_t data_end = text.size();
  while (data_end > 0 && text[data_end - 1] == '=') --data_end;
  const size_t padding = text.size() - data_end;
  // Then "=" anywhere before the final run.
  if (size_t early = text.substr(0, data_end).find('='); early != std::string_view::npos) {
    return invalid_symbol('=', early);
  }

  const size_t last_group = data_end % 4;
  if (last_group == 1) return fail(fmt::format("invalid input length {}", text.size()));
  if (padding != padding_for(last_group)) return fail("invalid padding");

  std::string bytes;
  bytes.reserve(data_end / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (size_t i = 0; i < data_end; ++i) {
    bits = (bits << 6) | static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes += static_cast<char>((bits >> bit_count) & 0xFF);
    }
  }
  // What is left over carries no data and must be zero, or two texts would decode alike.
  if (bit_count > 0 && (bits & ((1u << bit_count) - 1)) != 0) {
    auto byte = static_cast<unsigned char>(text[data_end - 1]);
    return fail(fmt::format("invalid last symbol {} at position {}", byte, data_end - 1));
  }
  return bytes;
}

}  // namespace qw::base
