// libFuzzer target: the manifest text reader, the record reader and the
// canonical text. Traps when the canonical text of a value does not read back
// into the same canonical text, or when either road crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/json_reader.hpp"
#include "manifest/canonical_json.hpp"
#include "manifest/records.hpp"
#include "manifest/signature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qw::manifest::read_launcher_manifest_text(text);
  (void)qw::manifest::verify_manifest_signature(text);

  auto value = qw::json::parse_json_text(text);
  if (!value) return 0;
  auto canonical = qw::manifest::canonical_json(*value);
  if (!canonical) __builtin_trap();
  auto again = qw::json::parse_json_text(*canonical);
  if (!again) __builtin_trap();
  auto canonical_again = qw::manifest::canonical_json(*again);
  if (!canonical_again || *canonical_again != *canonical) __builtin_trap();

  (void)qw::manifest::launcher_manifest_from_value(*value);
  return 0;
}
