// Unicode conversions that need the character database: lossy decoding and
// full lower-case mapping. Locale-free, so a Turkish or Lithuanian user
// locale never changes a folder's key or a legacy-path test.
#pragma once

#include <string>
#include <string_view>

namespace qw::base {

// UTF-16 code units of the text; every invalid UTF-8 sequence becomes U+FFFD.
std::u16string utf16_from_utf8_lossy(std::string_view text);

// The text as valid UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The full Unicode lower-case mapping (one character may become several,
// final sigma by context), of the text read as lossy UTF-8.
std::string unicode_lower_case(std::string_view text);

}  // namespace qw::base
