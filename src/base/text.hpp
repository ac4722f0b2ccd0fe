// Small text rules shared by every subsystem.
#pragma once

#include <string>
#include <string_view>

namespace qw::base {

// The text without Unicode white space at either end. Invalid UTF-8 at an end
// is not white space and stays.
std::string_view trim_unicode_white_space(std::string_view text);

// Empty once Unicode white space is trimmed from both ends.
bool is_blank(std::string_view text);

// Whether the text holds a NUL, where a C string would end it early.
bool holds_nul(std::string_view text);

// The text with every backslash turned into a slash, for comparing paths
// written with either separator.
std::string with_forward_slashes(std::string_view text);

}  // namespace qw::base
