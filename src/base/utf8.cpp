/*
 * Strict UTF-8 decoding of one code point, a whole-text validity check and encoding of one code
 * point. is_valid_utf8 skips ASCII eight bytes at a time and hands every other position to
 * decode_utf8_at, so both apply the same rules.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

#include "base/ascii.hpp"

namespace qw::base {

std::size_t decode_utf8_at(std::string_view text, std::size_t pos, char32_t& c) {
  if (pos >= text.size()) return 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  // The lead byte fixes the length: 0xC3 (110xxxxx) gives 2, 0xE2 gives 3, 0xF0 gives 4; a
  // continuation byte such as 0x80, or 0xF8 and above, gives 0.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || pos + length > text.size()) return 0;
  char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8: an overlong space is no space.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Example: C0 80 decodes to 0, which is below kSmallest[2] = 0x80, so it is rejected; the table
  // is indexed by length, and slot 1 holds 0 so a one-byte value always passes.
  if (value < kSmallest[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  c = value;
  return length;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // ASCII runs dominate the files read as text; skip them without decoding,
    // eight bytes at a time.
    if (bytes.size() - pos >= sizeof(std::uint64_t)) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      if (!has_non_ascii_byte(word)) {
        pos += sizeof word;
        continue;
      }
    }
    // Reached when fewer than eight bytes remain or the word check fails; an ASCII byte here still
    // advances by one.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t c = 0;
    std::size_t length = decode_utf8_at(bytes, pos, c);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace qw::base
