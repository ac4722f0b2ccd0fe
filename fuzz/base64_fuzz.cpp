// libFuzzer target: the strict Base64 decoder. Every text has exactly one
// meaning or none, so whatever decodes must encode back to the same text, and
// the input's own bytes must survive encoding and decoding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/base64.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qw::fuzz::require;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto decoded = qw::base::base64_decode(input);
  if (decoded) {
    require(qw::base::base64_encode(*decoded) == input, "a decoded text encodes back to itself");
  } else {
    require(!decoded.error().empty(), "a refused text names its fault");
  }

  auto round_trip = qw::base::base64_decode(qw::base::base64_encode(input));
  require(round_trip && *round_trip == input, "encoded bytes decode back to themselves");
  return 0;
}
