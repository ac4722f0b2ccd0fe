// Sums of declared sizes. A manifest may give each size up to 2^64-1, so a
// sum stops at the largest value instead of wrapping round to a small one.
#pragma once

#include <cstdint>
#include <limits>

namespace qw::base {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  return b > most - a ? most : a + b;
}

}  // namespace qw::base
