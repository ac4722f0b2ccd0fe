#include "platform/paths.hpp"

#include <algorithm>

namespace qw::platform {

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string_view> split_path_segments(std::string_view text) {
  // Sized once: every file of a large manifest is split when it is validated.
  std::vector<std::string_view> segments;
  segments.reserve(static_cast<size_t>(std::count_if(text.begin(), text.end(), is_path_separator)) + 1);
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!is_path_separator(text[i])) continue;
    segments.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  segments.push_back(text.substr(start));
  return segments;
}

namespace {

// The components of a relative text after "\" and "/" splitting and lexical
// "." and ".." resolution, clamped at the start.
std::vector<std::string> lexical_components(std::string_view relative_text) {
  std::vector<std::string> components;
  for (std::string_view part : split_path_segments(relative_text)) {
    if (part == "..") {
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
