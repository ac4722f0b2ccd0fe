// libFuzzer target: the manifest text reader, the record reader and the
// canonical text. Traps when the canonical text of a value does not read back
// into the same canonical text, when the one pass that reads the canonical
// text and the record differs from either reading alone, or when either road
// crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/json_reader.hpp"
#include "manifest/canonical_json.hpp"
#include "manifest/records.hpp"
#include "manifest/signature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read_alone = qw::manifest::read_launcher_manifest_text(text);
  (void)qw::manifest::verify_manifest_signature(text);

  // The record read in the canonical text's own pass is the record read alone.
  qw::manifest::LauncherManifest record;
  auto one_pass = qw::manifest::canonical_json_of_text(
      text, "manifestSignature", [&](qw::json::Source& source) { return read_launcher_manifest(source, record); });
  auto value = qw::json::parse_json_text(text);
  if (one_pass.ok() != value.ok()) __builtin_trap();
  if (!value) return 0;
  if (one_pass->record.ok() != read_alone.ok()) __builtin_trap();
  if (read_alone.ok() ? !(record == *read_alone) : one_pass->record.error() != read_alone.error()) __builtin_trap();
  if (value->is_object()) {
    nlohmann::json without_signature = *value;
    without_signature.erase("manifestSignature");
    auto from_value = qw::manifest::canonical_json(without_signature);
    if (!from_value || *from_value != one_pass->text) __builtin_trap();
  }

  auto canonical = qw::manifest::canonical_json(*value);
  if (!canonical) __builtin_trap();
  auto again = qw::json::parse_json_text(*canonical);
  if (!again) __builtin_trap();
  auto canonical_again = qw::manifest::canonical_json(*again);
  if (!canonical_again || *canonical_again != *canonical) __builtin_trap();

  (void)qw::manifest::launcher_manifest_from_value(*value);
  return 0;
}
