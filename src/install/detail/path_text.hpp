// Text helpers the install steps share for names from archives, records and manifests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace qw::install::detail {

// Names are read as Windows reads them: both characters separate.
inline bool is_path_separator(char c) { return c == '/' || c == '\\'; }

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal length and equal characters once A-Z are folded to a-z; nothing else is folded.
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Calls visit(part) for every part between separators, empty parts included.
template <class Visit>
void for_each_path_part(std::string_view text, Visit visit) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t stop = start;
    while (stop < text.size() && !is_path_separator(text[stop])) ++stop;
    visit(text.substr(start, stop - start));
    start = stop + 1;
  }
}

}  // namespace qw::install::detail
