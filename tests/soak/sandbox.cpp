/*
 * Builds and inspects the folder tree a driver runs in. create wipes the root, makes the top
 * folders and writes bystander files. save_to and restore_from copy whole trees, so a run can
 * start again from a saved state. environment hands the child the parent's variables, minus the
 * home, XDG, temp, proxy, display and bus ones, with home, the XDG folders and temp pointed into
 * the root. snapshot_of records one line per entry outside excluded paths, and
 * snapshot_differences compares two such maps.
 */
#include "soak/sandbox.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <algorithm>
#include <fstream>
#include <set>
#include <string_view>

#include "state/sha256.hpp"

// The process environment, copied by Sandbox::environment.
extern char** environ;

namespace qw::soak {
namespace fs = std::filesystem;

namespace {

// Files of other programs next to the launcher's own folders; a launcher that
// strays by one path component lands among them.
const std::vector<std::pair<std::string, std::string>> kBystanders = {
    {"home/.profile", "export PATH\n"},
    {"games/readme.txt", "other games live here\n"},
    {"games/Quenwick-old/keep.dat", "an older copy the player keeps\n"},
    {"games/Quenwick2/save.dat", "a folder whose name starts like the game folder\n"},
    {"data/Quenwick/notes.txt", "beside the launcher's data folder\n"},
    {"data/other-app/config.json", "{\"theme\": \"dark\"}\n"},
    {"config/Quenwick/Launcher/settings.json", "{\"not\": \"the launcher's\"}\n"},
    {"cache/fontconfig/cache.bin", "cache of another program\n"},
};

// Every folder here except games is the target of a variable that environment sets.
const std::vector<std::string> kFolders = {"home", "data", "config", "cache", "state", "runtime", "tmp", "games"};

// Parent folders are made first and their errors ignored; a failure shows up only when the stream
// write fails. An existing file is truncated.
Status write_text(const fs::path& path, std::string_view text) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) return fail("cannot write " + path.string());
  return success();
}

// Only the part before the first '=' is compared, and an entry without '=' is matched whole. Every
// XDG_ variable is dropped, including ones environment does not set again, so none of the parent's
// reach the driver.
bool replaced_variable(std::string_view entry) {
  static const std::set<std::string, std::less<>> names = {"HOME",       "TMPDIR",          "TMP",
                                                           "TEMP",       "http_proxy",      "https_proxy",
                                                           "HTTP_PROXY", "HTTPS_PROXY",     "ALL_PROXY",
                                                           "all_proxy",  "no_proxy",        "NO_PROXY",
                                                           "DISPLAY",    "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
  std::string_view name = entry.substr(0, entry.find('='));
  return name.starts_with("XDG_") || names.contains(name);
}

// Folders and files report only their permission bits. A link is described by its target, so a
// changed target shows as a change. A file line includes its mtime to the nanosecond, so rewriting
// identical bytes still counts as a change.
std::string entry_line(const fs::path& path, const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return fmt::format("folder mode={:o}", info.st_mode & 07777);
  if (S_ISLNK(info.st_mode)) {
    std::error_code error;
    return "link to " + fs::read_symlink(path, error).string();
  }
  if (!S_ISREG(info.st_mode)) return fmt::format("special mode={:o}", info.st_mode);
  // A failed digest goes into the line as text in parentheses rather than failing the snapshot.
  auto digest = state::sha256_file_hex(path);
  return fmt::format("file size={} mtime={}.{:09} mode={:o} sha256={}", info.st_size, info.st_mtim.tv_sec,
                     info.st_mtim.tv_nsec, info.st_mode & 07777, digest ? *digest : "(" + digest.error() + ")");
}

}  // namespace

Sandbox::Sandbox(fs::path root) : root_(std::move(root)) {}

Status Sandbox::create() const {
  std::error_code error;
  // The removal error is not checked; only folder creation failures are reported.
  fs::remove_all(root_, error);
  for (const auto& folder : kFolders) {
    fs::create_directories(root_ / folder, error);
    if (error) return fail("cannot create " + (root_ / folder).string() + ": " + error.message());
  }
  // Sets the runtime folder to owner read, write and execute only.
  fs::permissions(root_ / "runtime", fs::perms::owner_all, error);
  for (const auto& [name, text] : kBystanders) {
    if (auto written = write_text(root_ / name, text); !written) return written;
  }
  return success();
}

Status Sandbox::save_to(const fs::path& saved) const {
  std::error_code error;
  fs::remove_all(saved, error);
  // copy_symlinks copies links as links instead of the files they point to.
  fs::copy(root_, saved, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) return fail("cannot copy the sandbox to " + saved.string() + ": " + error.message());
  return success();
}

Status Sandbox::restore_from(const fs::path& saved) const {
  std::error_code error;
  // Unlike save_to, a failed removal stops here, before anything is copied over.
  fs::remove_all(root_, error);
  if (error) return fail("cannot clear the sandbox: " + error.message());
  fs::copy(saved, root_, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) return fail("cannot restore the sandbox from " + saved.string() + ": " + error.message());
  return success();
}

std::vector<std::string> Sandbox::environment() const {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced_variable(*entry)) variables.emplace_back(*entry);
  }
  auto in = [&](const char* name, const char* folder) {
    variables.push_back(std::string(name) + "=" + (root_ / folder).string());
  };
  in("HOME", "home");
  in("XDG_DATA_HOME", "data");
  in("XDG_CONFIG_HOME", "config");
  in("XDG_CACHE_HOME", "cache");
  in("XDG_STATE_HOME", "state");
  in("XDG_RUNTIME_DIR", "runtime");
  in("TMPDIR", "tmp");
  // Nothing answers there, so no keyring or portal of the machine is asked.
  variables.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_ / "runtime" / "no-bus").string());
  return variables;
}

// Keys are paths relative to root, so two snapshots of the same root compare entry by entry. An
// excluded path must match the walk's spelling exactly, i.e. root joined with the rest, and is
// skipped together with everything below it.
Result<Snapshot> snapshot_of(const fs::path& root, const std::vector<fs::path>& excluded) {
  Snapshot snapshot;
  std::error_code error;
  fs::recursive_directory_iterator walk(root, error);
  if (error) return fail("cannot read " + root.string() + ": " + error.message());
  for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    if (error) return fail("cannot read below " + root.string() + ": " + error.message());
    const fs::path& path = walk->path();
    if (std::find(excluded.begin(), excluded.end(), path) != excluded.end()) {
      walk.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    // lstat describes a link rather than following it. An entry removed between listing and lstat
    // is recorded instead of failing the walk.
    if (::lstat(path.c_str(), &info) != 0) {
      snapshot[path.lexically_relative(root).string()] = "(vanished while read)";
      continue;
    }
    snapshot[path.lexically_relative(root).string()] = entry_line(path, info);
  }
  return snapshot;
}

// Removed and changed paths come first, then added ones; each group follows the maps' sorted key
// order.
std::vector<std::string> snapshot_differences(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> differences;
  for (const auto& [path, line] : before) {
    auto now = after.find(path);
    if (now == after.end()) {
      differences.push_back("removed " + path);
    } else if (now->second != line) {
      differences.push_back("changed " + path + ": " + line + " -> " + now->second);
    }
  }
  for (const auto& [path, line] : after) {
    if (!before.contains(path)) differences.push_back("added " + path + ": " + line);
  }
  return differences;
}

}  // namespace qw::soak
