/*
 * Cuts outside texts at both slash kinds and rebuilds them under a base folder. join_inside
 * appends only the plain components left after empty and "." segments are dropped and each ".."
 * pops one.
 */
#include "platform/paths.hpp"

namespace qw::platform {

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

bool any_path_segment(std::string_view text, const std::function<bool(std::string_view)>& test) {
  size_t start = 0;
  // Runs to size inclusive so the last segment reaches test even when empty: "a/" gives "a" then
  // "".
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !is_path_separator(text[i])) continue;
    if (test(text.substr(start, i - start))) return true;
    start = i + 1;
  }
  return false;
}

std::vector<std::string_view> split_path_segments(std::string_view text) {
  std::vector<std::string_view> segments;
  any_path_segment(text, [&](std::string_view segment) {
    segments.push_back(segment);
    return false;
  });
  return segments;
}

namespace {

// The components of a relative text after "\" and "/" splitting and lexical
// "." and ".." resolution, clamped at the start.
std::vector<std::string> lexical_components(std::string_view relative_text) {
  std::vector<std::string> components;
  for (std::string_view part : split_path_segments(relative_text)) {
    if (part == "..") {
      // A ".." with nothing left is dropped, so "../../etc" gives just "etc" below base.
      if (!components.empty()) components.pop_back();
    } else if (!part.empty() && part != ".") {
      components.emplace_back(part);
    }
  }
  return components;
}

}  // namespace

std::filesystem::path join_inside(const std::filesystem::path& base, std::string_view relative_text) {
  std::filesystem::path joined = base;
  for (const auto& component : lexical_components(relative_text)) joined /= component;
  return joined;
}

}  // namespace qw::platform
