// ASCII case rules the install steps share for digests and file names.
#pragma once

#include <algorithm>
#include <string_view>

namespace qw::install::detail {

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal length and equal characters once A-Z are folded to a-z; nothing else is folded.
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace qw::install::detail
