#include "install/install_paths.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "install/game_folder_names.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/paths.hpp"
#include "state/data_folder.hpp"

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

// Absolute, links and "." and ".." resolved as far as the folder exists, no trailing separator.
fs::path resolved_folder(const fs::path& folder) {
  std::error_code error;
  fs::path absolute = fs::absolute(folder, error);
  if (error) absolute = folder;
  fs::path resolved = fs::weakly_canonical(absolute, error);
  if (error) resolved = absolute.lexically_normal();
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved;
}

// `inner` is `outer` or lies below it, compared component by component.
bool lies_in(const fs::path& inner, const fs::path& outer) {
  auto [outer_end, inner_at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return outer_end == outer.end();
}

// The system's own: "/", its top folders (/home, /etc, /usr, /tmp, ...) and
// the folders directly under the trees that hold other programs and their
// data (/usr/bin, /usr/local, /var/lib, /etc/ssh, ...).
bool is_system_folder(const fs::path& resolved) {
  if (resolved == resolved.root_path()) return true;
  const fs::path parent = resolved.parent_path();
  if (parent == resolved.root_path()) return true;
  for (const char* tree : {"/etc", "/usr", "/usr/local", "/var"}) {
    if (parent == fs::path(tree)) return true;
  }
  return false;
}

// A folder resolved once, with the system's identity of it when it exists.
struct Place {
  explicit Place(const fs::path& folder) : path(resolved_folder(folder)), identity(platform::file_identity(path)) {}
  fs::path path;
  std::optional<platform::FileIdentity> identity;
};

// `inner` is `outer` or lies below it: by text, or one of the folders from
// `inner` up to the root is `outer` itself, reached by another path.
bool lies_in_place(const Place& inner, const Place& outer) {
  if (lies_in(inner.path, outer.path)) return true;
  if (!outer.identity) return false;
  for (fs::path at = inner.path;; at = at.parent_path()) {
    if (platform::file_identity(at) == outer.identity) return true;
    if (at == at.root_path() || !at.has_relative_path()) return false;
  }
}

// ~/.ssh, ~/.config, ~/.local and every other dot-folder directly under a home folder.
bool is_dot_folder_of(const Place& folder, const Place& home) {
  if (!folder.path.filename().native().starts_with('.')) return false;
  const Place parent(folder.path.parent_path());
  return parent.path == home.path || (parent.identity && parent.identity == home.identity);
}

}  // namespace

bool same_install_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

bool climbs_in_slash_form(std::string_view name) {
  for (std::size_t at = name.find(".."); at != std::string_view::npos; at = name.find("..", at + 1)) {
    if (at + 2 < name.size() && platform::is_path_separator(name[at + 2])) return true;
  }
  return false;
}

bool is_never_scanned(std::string_view name) {
  return lies_in_launcher_folder(name) || name.find("../") != std::string_view::npos;
}

ProtectedFolders users_protected_folders() {
  ProtectedFolders folders;
  folders.homes = platform::home_folders();
  for (auto& base : platform::xdg_base_folders()) folders.held.push_back(std::move(base));
  for (auto& personal : platform::user_special_folders()) folders.held.push_back(std::move(personal));
  for (auto& on_path : platform::search_path_folders()) folders.held.push_back(std::move(on_path));
  folders.mount_points = platform::mount_points();
  if (auto data = state::launcher_data_dir()) folders.launcher_data = std::move(*data);
  return folders;
}

bool is_protected_folder(const fs::path& folder, const ProtectedFolders& protected_folders) {
  const Place candidate(folder);
  if (is_system_folder(candidate.path)) return true;
  auto holds = [&](const fs::path& kept) { return lies_in_place(Place(kept), candidate); };
  for (const auto& home : protected_folders.homes) {
    const Place home_place(home);
    if (lies_in_place(home_place, candidate) || is_dot_folder_of(candidate, home_place)) return true;
  }
  if (std::any_of(protected_folders.held.begin(), protected_folders.held.end(), holds)) return true;
  for (const auto& point : protected_folders.mount_points) {
    if (lies_in(point, candidate.path)) return true;
  }
  if (!protected_folders.launcher_data) return false;
  const Place data(*protected_folders.launcher_data);
  return lies_in_place(data, candidate) || lies_in_place(candidate, data);
}

std::string protected_folder_message(std::string_view folder) {
  return "Эта папка не подходит для установки клиента: " + std::string(folder) + ". Выберите отдельную папку для игры";
}

fs::path temporary_beside(const fs::path& target) {
  std::string name = target.filename().string();
  if (name.empty()) name = "file";
  return target.parent_path() / (name + std::string(kTemporaryNameSuffix));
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
