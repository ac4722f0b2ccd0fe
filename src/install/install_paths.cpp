#include "install/install_paths.hpp"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "install/detail/path_text.hpp"

namespace qw::install {
namespace fs = std::filesystem;

namespace {

// A leading separator as a root marker, then the non-empty parts.
std::vector<std::string_view> path_components(std::string_view text) {
  std::vector<std::string_view> components;
  if (!text.empty() && detail::is_path_separator(text.front())) components.emplace_back("/");
  detail::for_each_path_part(text, [&](std::string_view part) {
    if (!part.empty()) components.push_back(part);
  });
  return components;
}

std::ptrdiff_t depth_of(const fs::path& folder) { return std::distance(folder.begin(), folder.end()); }

}  // namespace

bool same_install_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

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
  // rmdir, not remove: a candidate that turned out to be a file must stay.
  for (const auto& folder : deepest_first) ::rmdir(folder.c_str());
}

}  // namespace qw::install
