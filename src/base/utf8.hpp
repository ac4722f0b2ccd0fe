// UTF-8 decoding and encoding by the strict rules: no overlong forms, no
// surrogates, nothing above U+10FFFF. The one decoder every text rule uses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qw::base {

// Decodes the code point that starts at `pos` into `c`; gives its length in
// bytes, or 0 when the bytes there are not UTF-8 (or `pos` is at the end).
std::size_t decode_utf8_at(std::string_view text, std::size_t pos, char32_t& c);

// The whole text is UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point; the caller passes no surrogate and
// nothing above U+10FFFF.
void append_utf8(std::string& out, char32_t c);

}  // namespace qw::base
