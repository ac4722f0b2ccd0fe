/*
 * Parses the base, reads the reference against it and returns the resolved text; either parse
 * failure is passed on unchanged.
 */
#include "base/url_reference.hpp"

#include "base/url.hpp"

namespace qw::base {

Result<std::string> resolve_url_reference(std::string_view base_url, std::string_view reference) {
  auto base = parse_url(base_url);
  if (!base) return std::move(base).take_error();
  auto resolved = parse_url(reference, *base);
  if (!resolved) return std::move(resolved).take_error();
  return resolved->text();
}

}  // namespace qw::base
