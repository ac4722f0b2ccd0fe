// Turning bytes from outside into valid UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace qw::platform {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD: a lead byte
// with the longest run of valid continuation bytes after it counts as one
// invalid sequence (the "maximal subpart" rule of the Unicode standard).
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace qw::platform
