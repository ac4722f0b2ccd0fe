#include "platform/known_folders.hpp"

#include <glib.h>

#include "platform/environment.hpp"

namespace qw::platform {
namespace {

// Relative values are invalid for the XDG variables and are ignored, as is an empty one.
std::optional<std::filesystem::path> absolute_from_environment(const char* name) {
  auto value = environment_variable(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* under_home) {
  if (auto folder = absolute_from_environment(variable)) return folder;
  if (auto home = absolute_from_environment("HOME")) return *home / under_home;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> local_app_data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> roaming_app_data_folder() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

std::vector<std::filesystem::path> xdg_base_folders() {
  struct Base {
    const char* variable;
    const char* under_home;
  };
  constexpr Base kBases[] = {{"XDG_DATA_HOME", ".local/share"},
                             {"XDG_CONFIG_HOME", ".config"},
                             {"XDG_CACHE_HOME", ".cache"},
                             {"XDG_STATE_HOME", ".local/state"}};
  std::vector<std::filesystem::path> folders;
  for (const auto& base : kBases) {
    if (auto folder = xdg_folder(base.variable, base.under_home)) folders.push_back(std::move(*folder));
  }
  return folders;
}

std::optional<std::filesystem::path> home_folder() {
  const char* home = g_get_home_dir();
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home);
}

std::vector<std::filesystem::path> user_special_folders() {
  std::vector<std::filesystem::path> folders;
  for (int kind = G_USER_DIRECTORY_DESKTOP; kind < G_USER_N_DIRECTORIES; ++kind) {
    const char* folder = g_get_user_special_dir(static_cast<GUserDirectory>(kind));
    if (folder != nullptr && *folder != '\0') folders.emplace_back(folder);
  }
  return folders;
}

}  // namespace qw::platform
