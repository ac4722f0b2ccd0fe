/*
 * Judges paths that come from outside before any file is used. safe_relative_path normalises a
 * manifest's client path to forward slashes and rejects anything that could leave the install
 * folder. local_source_path decides whether a manifest source names a local file or a network
 * address.
 */
#include "state/safe_paths.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace qw::state {
namespace {

Error unsafe_path(std::string_view text) { return fail("Небезопасный путь файла клиента: " + std::string(text)); }

bool has_unsafe_segment(std::string_view path) {
  return platform::any_path_segment(
      path, [](std::string_view segment) { return segment.empty() || segment == "." || segment == ".."; });
}

bool starts_with_drive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && base::is_ascii_alpha(path[0]);
}

bool something_exists_at(std::string_view text) {
  return platform::something_exists_at(std::filesystem::path(std::string(text)));
}

}  // namespace

// Backslashes become "/" before the checks, so "..\\x" is caught as a ".." segment and "\\x" as a
// leading slash.
Result<std::string> safe_relative_path(std::string_view text) {
  std::string path = base::with_forward_slashes(text);
  if (base::is_blank(path) || path.front() == '/' || base::holds_nul(path) || has_unsafe_segment(path) ||
      starts_with_drive(path)) {
    return unsafe_path(text);
  }
  return path;
}

// The order matters: http and https URLs are ruled out first, and then an existing local path wins
// over reading the text as a file: URL.
std::optional<std::filesystem::path> local_source_path(std::string_view source) {
  std::string_view trimmed = base::trim_unicode_white_space(source);
  auto url = base::parse_url(trimmed);
  // Here "https://host/m.json" is also a relative path: a folder named
  // "https:" must never answer for the server.
  if (url && (url->scheme() == "http" || url->scheme() == "https")) return std::nullopt;
  if (something_exists_at(trimmed)) return std::filesystem::path(std::string(trimmed));
  if (!url) return std::nullopt;
  return base::file_url_to_path(*url);
}

}  // namespace qw::state
