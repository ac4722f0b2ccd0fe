// Resolving a relative reference against a base URL, as the URL Standard
// does (parse_url with a base): the reference is not escaped first, so "#",
// "?" and "%" keep their URL meaning, and a base whose path does not end in
// "/" loses its last segment. The result is the Standard's serialisation, so
// it parses back to itself. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qw::base {

// The resolved URL as text; fails with the URL parser's text.
Result<std::string> resolve_url_reference(std::string_view base_url, std::string_view reference);

}  // namespace qw::base
