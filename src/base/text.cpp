/*
 * Trims Unicode white space from both ends of UTF-8 text, decoding forward from the front and
 * backward from the back, and stops at the first character that is not white space or does not
 * decode; is_blank builds on that trim.
 */
#include "base/text.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace qw::base {
namespace {

// Start of the code point that ends just before `end`, or `end` when none decodes.
size_t previous_start(std::string_view text, size_t end) {
  size_t start = end;
  // Steps back at most four bytes, the longest UTF-8 sequence, to the first byte that is not a
  // continuation byte; when all four are continuation bytes, end comes back and the trim stops
  // there.
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) return start;
  }
  return end;
}

// True for the characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    size_t length = decode_utf8_at(text, begin, c);
    if (length == 0 || !is_unicode_white_space(c)) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = previous_start(text, end);
    char32_t c = 0;
    // The decoded length must reach exactly to end, so a sequence that decodes shorter than the
    // bytes before end stops the trim.
    if (start == end || decode_utf8_at(text, start, c) != end - start || !is_unicode_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string with_forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace qw::base
