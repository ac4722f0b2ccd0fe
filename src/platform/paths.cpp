#include "platform/paths.hpp"

namespace qw::platform {

std::vector<std::string> lexical_components(std::string_view relative_text) {
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= relative_text.size()) {
    size_t stop = relative_text.find_first_of("\\/", start);
    if (stop == std::string_view::npos) stop = relative_text.size();
    std::string_view part = relative_text.substr(start, stop - start);
    if (part == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!part.empty() && part != ".") {
      components.emplace_back(part);
    }
    start = stop + 1;
  }
  return components;
}

std::filesystem::path join_inside(const std::filesystem::path& base, std::string_view relative_text) {
  std::filesystem::path joined = base;
  for (const auto& component : lexical_components(relative_text)) joined /= component;
  return joined;
}

}  // namespace qw::platform
