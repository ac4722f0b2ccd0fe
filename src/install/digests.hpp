// How the install steps compare a digest they computed with one a manifest
// or record gives: equal length, equal characters once ASCII letters are
// folded. Any other difference, or a text that is no digest, is a mismatch.
#pragma once

#include <string_view>

namespace qw::install {

bool same_digest(std::string_view computed, std::string_view expected);

}  // namespace qw::install
