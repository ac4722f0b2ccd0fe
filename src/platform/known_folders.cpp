/*
 * Gathers per-user and system folders from the environment, the password database, user-dirs.dirs
 * files and /proc/self/mountinfo. Small helpers read an absolute variable, fall back to a folder
 * under a home, or walk a colon-separated list. add_once keeps every list free of repeats in
 * first-seen order. The list functions take each default under every home that home_folders gives,
 * so $HOME and the account's home both count when they differ.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace qw::platform {
namespace fs = std::filesystem;
namespace {

// Relative values are invalid for the XDG variables and are ignored, as is an empty one.
std::optional<fs::path> absolute_from_environment(const char* name) {
  auto value = environment_variable(name);
  if (!value || value->empty()) return std::nullopt;
  fs::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

void add_once(std::vector<fs::path>& folders, fs::path folder) {
  // Compares path values as given, so callers normalise first where spellings of one folder may
  // differ.
  if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
}

std::optional<fs::path> xdg_folder(const char* variable, const char* under_home) {
  if (auto folder = absolute_from_environment(variable)) return folder;
  if (auto home = home_folder()) return *home / under_home;
  return std::nullopt;
}

// Each absolute entry of a ":"-separated list variable, else the defaults.
void add_folder_list(std::vector<fs::path>& folders, const char* variable,
                     std::initializer_list<const char*> defaults) {
  // The defaults go in first and stay whether or not the variable is set, so a set variable adds
  // to them.
  for (const char* folder : defaults) add_once(folders, folder);
  auto value = environment_variable(variable);
  if (!value) return;
  std::string_view rest = *value;
  while (!rest.empty()) {
    // Traced on "/a::b:/c": "/a" is taken, the empty entry and relative "b" are skipped, and "/c"
    // is taken; min turns npos into the rest's length for the last entry.
    const std::size_t end = std::min(rest.find(':'), rest.size());
    fs::path entry(std::string(rest.substr(0, end)));
    if (entry.is_absolute()) add_once(folders, entry.lexically_normal());
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
}

// The names xdg-user-dirs gives the user folders in English and in Russian.
constexpr const char* kUserFolderNames[] = {
    "Desktop",      "Documents", "Downloads", "Music",  "Pictures",    "Public",        "Templates", "Videos",
    "Рабочий стол", "Документы", "Загрузки",  "Музыка", "Изображения", "Общедоступные", "Шаблоны",   "Видео",
};

// A value of user-dirs.dirs: XDG_<NAME>_DIR="$HOME/<path>" or "/<path>", a
// backslash taking the next character as it is. The folder under `home`, or
// nullopt for a comment, a blank line or a line of another form.
std::optional<fs::path> user_dirs_line_folder(std::string_view line, const fs::path& home) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  // Only XDG_..._DIR assignments count; leading blanks were dropped above, so an indented line
  // still matches while a "#" comment does not.
  if (!line.starts_with("XDG_")) return std::nullopt;
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos || !line.substr(0, equals).ends_with("_DIR")) return std::nullopt;
  std::string_view quoted = line.substr(equals + 1);
  if (!quoted.starts_with('"')) return std::nullopt;
  std::string value;
  bool closed = false;
  for (std::size_t at = 1; at < quoted.size(); ++at) {
    // A backslash copies the next character, so \" does not end the value; a lone trailing
    // backslash is kept as itself.
    if (quoted[at] == '\\' && at + 1 < quoted.size()) {
      value += quoted[++at];
    } else if (quoted[at] == '"') {
      closed = true;
      break;
    } else {
      value += quoted[at];
    }
  }
  if (!closed) return std::nullopt;
  constexpr std::string_view kHome = "$HOME";
  // $HOME must be followed by a slash or nothing: "$HOME/Music" gives home/Music, "$HOME" gives
  // home, "$HOMEX" is refused.
  if (value.starts_with(kHome)) {
    std::string_view rest = std::string_view(value).substr(kHome.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    // Leading slashes are stripped first because operator/ with an absolute right side drops home,
    // so "$HOME//Music" still gives home/Music.
    return rest.empty() ? home : home / std::string(rest);
  }
  if (!value.starts_with('/')) return std::nullopt;
  return fs::path(value);
}

void add_user_dirs_file(std::vector<fs::path>& folders, const fs::path& file, const std::vector<fs::path>& homes) {
  auto text = read_file_bytes(file);
  if (!text) return;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    // Each line is read once per home: a $HOME line gives a folder under every home, while an
    // absolute line is added once through add_once.
    for (const auto& home : homes) {
      if (auto folder = user_dirs_line_folder(rest.substr(0, end), home)) add_once(folders, folder->lexically_normal());
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
}

// A mount point as /proc/self/mountinfo writes it: blank, tab, line feed and
// backslash as three octal digits after a backslash.
std::string decoded_mount_point(std::string_view field) {
  std::string text;
  for (std::size_t at = 0; at < field.size(); ++at) {
    // Needs three octal digits after the backslash; otherwise the backslash is kept as it is.
    if (field[at] == '\\' && at + 3 < field.size()) {
      const std::string_view digits = field.substr(at + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        // For the digits "040": 0*64 + 4*8 + 0 = 32, the blank.
        text += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        at += 3;
        continue;
      }
    }
    text += field[at];
  }
  return text;
}

}  // namespace

std::optional<fs::path> account_home_folder() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  // ERANGE means the buffer was too small; it doubles until the entry fits or reaches 1 MiB, and a
  // still-failing call then gives no home.
  while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // With no entry for the uid the call returns 0 with found null, so both are checked.
  if (error != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  fs::path home(found->pw_dir);
  if (!home.is_absolute()) return std::nullopt;
  return home;
}

std::optional<fs::path> home_folder() {
  if (auto home = absolute_from_environment("HOME")) return home;
  return account_home_folder();
}

std::vector<fs::path> home_folders() {
  std::vector<fs::path> homes;
  // Unlike home_folder, a relative $HOME is made absolute against the current folder rather than
  // ignored.
  if (auto value = environment_variable("HOME"); value && !value->empty()) {
    std::error_code error;
    fs::path home = fs::absolute(fs::path(*value), error);
    if (!error) add_once(homes, home.lexically_normal());
  }
  if (auto account = account_home_folder()) add_once(homes, account->lexically_normal());
  return homes;
}

std::optional<fs::path> local_app_data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

std::optional<fs::path> roaming_app_data_folder() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

std::vector<fs::path> xdg_base_folders() {
  struct Base {
    const char* variable;
    const char* under_home;
  };
  // The null variable marks ~/.local/bin, which exists only at its place under each home.
  constexpr Base kBases[] = {{"XDG_DATA_HOME", ".local/share"},
                             {"XDG_CONFIG_HOME", ".config"},
                             {"XDG_CACHE_HOME", ".cache"},
                             {"XDG_STATE_HOME", ".local/state"},
                             {nullptr, ".local/bin"}};
  const std::vector<fs::path> homes = home_folders();
  std::vector<fs::path> folders;
  for (const auto& base : kBases) {
    if (base.variable != nullptr) {
      if (auto folder = absolute_from_environment(base.variable)) add_once(folders, folder->lexically_normal());
    }
    for (const auto& home : homes) add_once(folders, home / base.under_home);
  }
  if (auto runtime = absolute_from_environment("XDG_RUNTIME_DIR")) add_once(folders, runtime->lexically_normal());
  // Added even when XDG_RUNTIME_DIR names another folder; an exact repeat is dropped.
  add_once(folders, fs::path("/run/user") / std::to_string(::getuid()));
  add_folder_list(folders, "XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"});
  add_folder_list(folders, "XDG_CONFIG_DIRS", {"/etc/xdg"});
  return folders;
}

std::vector<fs::path> user_special_folders() {
  const std::vector<fs::path> homes = home_folders();
  std::vector<fs::path> config_folders;
  if (auto config = absolute_from_environment("XDG_CONFIG_HOME")) add_once(config_folders, *config);
  for (const auto& home : homes) add_once(config_folders, home / ".config");

  std::vector<fs::path> folders;
  for (const auto& config : config_folders) add_user_dirs_file(folders, config / "user-dirs.dirs", homes);
  for (const auto& home : homes) {
    // Default names go in for every home even where user-dirs.dirs renamed the folder.
    for (const char* name : kUserFolderNames) add_once(folders, home / name);
  }
  return folders;
}

std::vector<fs::path> search_path_folders() {
  std::vector<fs::path> folders;
  // No defaults: an unset PATH gives an empty list, and "." or empty entries are skipped as
  // relative.
  add_folder_list(folders, "PATH", {});
  return folders;
}

std::string mount_list_text(const fs::path& path) {
  std::string text;
  for (char c : path.native()) {
    // A blank, byte 32, becomes \040: 32>>6 is 0, (32>>3)&7 is 4, 32&7 is 0.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const auto byte = static_cast<unsigned char>(c);
      text += '\\';
      text += static_cast<char>('0' + (byte >> 6));
      text += static_cast<char>('0' + ((byte >> 3) & 7));
      text += static_cast<char>('0' + (byte & 7));
    } else {
      text += c;
    }
  }
  return text;
}

std::vector<fs::path> mount_points() {
  std::vector<fs::path> points;
  auto text = read_file_bytes("/proc/self/mountinfo");
  if (!text) return points;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // id, parent id, major:minor, root, mount point, ...
    for (int field = 0; field < 4 && !line.empty(); ++field) {
      const std::size_t blank = line.find(' ');
      line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    }
    const std::string_view field = line.substr(0, line.find(' '));
    // A short line leaves an empty field and is skipped; a folder mounted twice appears once.
    if (!field.empty()) add_once(points, decoded_mount_point(field));
  }
  return points;
}

}  // namespace qw::platform
