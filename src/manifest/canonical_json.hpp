// The one text a JSON value is signed over: no whitespace, members sorted by
// the UTF-8 bytes of their keys, one escaping table, and numbers written by
// the form the reader gave them (unsigned, negative integer or double), so 1
// and 1.0 stay different. The publisher's signer must produce the same bytes.
// Pure; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "json/json_reader.hpp"

namespace qw::manifest {

// Fails only for what no JSON text can hold: NaN, infinity, a string that is
// not UTF-8, binary data.
Result<std::string> canonical_json(const nlohmann::json& value);

// The canonical text of a JSON text's value, read straight from the text by
// the reader's rules (json_reader.hpp), with one top-level member left out:
// the same bytes as canonical_json of parse_json_text, without a document.
struct CanonicalReading {
  bool is_object = false;                   // the top-level value is an object
  std::optional<std::string> omitted_text;  // the left-out member's value, when that is a string
  Status written = success();               // canonical_json's failure, if the value has no canonical text
  std::string text;                         // the canonical text, the member left out
  Status record = success();                // the failure of read_record, when one was given
};
// Fails with the reader's message (with its position) for a text that is not
// one JSON value; a repeated key keeps the later value, also for the member
// left out. An empty omitted key leaves nothing out.
//
// `read_record`, when given, reads from the same pass over the text: it pulls
// the top-level value through the source it is handed, in document order, and
// every value it pulls is written to the canonical text on the way. Its
// failure is kept in `record`, positioned as on its own, and the rest of the
// text is still read; a text that is not JSON fails the whole reading, also
// when read_record failed before reaching the fault.
Result<CanonicalReading> canonical_json_of_text(std::string_view json_text, std::string_view omitted_key,
                                                const std::function<Status(json::Source&)>& read_record = {});

// A finite double in the canonical form ("1.0", "0.00001", "1e+16", "-0.0").
std::string canonical_double_text(double value);

}  // namespace qw::manifest
