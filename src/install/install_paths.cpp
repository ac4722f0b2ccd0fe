#include "install/install_paths.hpp"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace qw::install {
namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A leading separator as a root marker, then the non-empty parts.
std::vector<std::string_view> path_components(std::string_view text) {
  std::vector<std::string_view> components;
  if (!text.empty() && is_separator(text.front())) components.emplace_back("/");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t stop = start;
    while (stop < text.size() && !is_separator(text[stop])) ++stop;
    if (stop > start) components.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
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
