#include "install/install_paths.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace qw::install {
namespace fs = std::filesystem;

namespace {

// A leading separator as a root marker, then the non-empty parts.
std::vector<std::string_view> path_components(std::string_view text) {
  std::vector<std::string_view> components;
  if (!text.empty() && platform::is_path_separator(text.front())) components.emplace_back("/");
  for (std::string_view part : platform::split_path_segments(text)) {
    if (!part.empty()) components.push_back(part);
  }
  return components;
}

std::ptrdiff_t depth_of(const fs::path& folder) { return std::distance(folder.begin(), folder.end()); }

}  // namespace

bool same_install_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

bool climbs_in_slash_form(std::string_view name) {
  for (std::size_t at = name.find(".."); at != std::string_view::npos; at = name.find("..", at + 1)) {
    if (at + 2 < name.size() && platform::is_path_separator(name[at + 2])) return true;
  }
  return false;
}

void add_parent_candidate(CandidateFolders& candidates, const fs::path& install_dir, const fs::path& file) {
  // A name that resolves to the folder itself has no parent inside it.
  if (same_install_path(file.native(), install_dir.native())) return;
  fs::path parent = file.parent_path();
  if (!same_install_path(parent.native(), install_dir.native())) candidates.insert(std::move(parent));
}

void remove_empty_candidate_folders(const CandidateFolders& candidates) {
  std::vector<fs::path> deepest_first(candidates.begin(), candidates.end());
  std::stable_sort(deepest_first.begin(), deepest_first.end(),
                   [](const fs::path& a, const fs::path& b) { return depth_of(a) > depth_of(b); });
  // Only an empty folder goes: a candidate that turned out to be a file must stay.
  for (const auto& folder : deepest_first) platform::remove_empty_folder(folder).ok();
}

}  // namespace qw::install
