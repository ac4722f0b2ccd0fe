// The one text a JSON value is signed over: no whitespace, members sorted by
// the UTF-8 bytes of their keys, one escaping table, and numbers written by
// the form the reader gave them (unsigned, negative integer or double), so 1
// and 1.0 stay different. The publisher's signer must produce the same bytes.
// Pure; any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace qw::manifest {

// Fails only for what no JSON text can hold: NaN, infinity, a string that is
// not UTF-8, binary data.
Result<std::string> canonical_json(const nlohmann::json& value);

// A finite double in the canonical form ("1.0", "0.00001", "1e+16", "-0.0").
std::string canonical_double_text(double value);

}  // namespace qw::manifest
