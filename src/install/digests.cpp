/*
 * Compares digest texts by length and characters, folding only A-Z to a-z, so "AB12" matches
 * "ab12" but "ab12 " does not.
 */
#include "install/digests.hpp"

namespace qw::install {
namespace {

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool same_digest(std::string_view computed, std::string_view expected) {
  if (computed.size() != expected.size()) return false;
  for (std::size_t i = 0; i < computed.size(); ++i) {
    if (fold_ascii(computed[i]) != fold_ascii(expected[i])) return false;
  }
  return true;
}

}  // namespace qw::install
