// ASCII character classes and case folding for the texts formats define in
// ASCII (URLs, JSON, digests, drive letters). Unlike <cctype> they never
// depend on the locale, and a byte above 0x7F is never a letter or a digit.
// No state; any thread.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qw::base {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

constexpr bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 0 to 15 for a hex digit of either case; -1 for any other character.
constexpr int ascii_hex_digit_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A-Z become a-z; every other byte stays as it is.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal length and equal characters once A-Z are folded to a-z; nothing else is folded.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Eight bytes at a time, for scans over long texts: a word is eight bytes
// copied from the text in the machine's byte order.
inline constexpr std::uint64_t kEveryLowBit = 0x0101010101010101;
inline constexpr std::uint64_t kEveryHighBit = 0x8080808080808080;

// The high bit of each byte below `limit` (at most 0x80). Not zero exactly
// when such a byte is there; of the bits set, only the one of the lowest-
// valued byte position is sure (a borrow may set others above it).
constexpr std::uint64_t bytes_below(std::uint64_t word, unsigned char limit) {
  return (word - kEveryLowBit * limit) & ~word & kEveryHighBit;
}

constexpr std::uint64_t bytes_equal(std::uint64_t word, unsigned char byte) {
  return bytes_below(word ^ (kEveryLowBit * byte), 1);
}

constexpr bool has_non_ascii_byte(std::uint64_t word) { return (word & kEveryHighBit) != 0; }

// The bytes that cannot stand for themselves inside a JSON string: the
// quotation mark, the backslash and the control characters below 0x20.
constexpr std::uint64_t json_string_special_bytes(std::uint64_t word) {
  return bytes_equal(word, '"') | bytes_equal(word, '\\') | bytes_below(word, 0x20);
}

constexpr bool has_json_string_special_byte(std::uint64_t word) { return json_string_special_bytes(word) != 0; }

// How many bytes of the word, in text order, surely come before the first
// one flagged in `flags` (not zero): all of them where the first byte in the
// text is the lowest-valued one; none otherwise, so a byte-wise look decides.
constexpr std::size_t bytes_before_first_flag(std::uint64_t flags) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
  } else {
    return 0;
  }
}

}  // namespace qw::base
