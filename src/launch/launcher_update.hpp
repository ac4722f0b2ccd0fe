// The launcher's update of itself: download_launcher_update brings the build
// the release manifest names into the download cache, checked by SHA-256, and
// then either hands over to a script that replaces the running program after
// it has ended (a plain program file) or starts the file as an installer.
//
// Runs on a worker thread of the command runtime and holds the operation
// guard while it works, so it never overlaps install_update.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "launch/self_update_script.hpp"
#include "manifest/records.hpp"
#include "state/event_sink.hpp"

namespace qw::launch {

// The cache file name of an update address: the last segment of its path as
// the URL parser writes it (percent escapes kept, a blank as %20), or
// "QuenwickLauncherUpdate" plus the platform's program suffix when the address
// does not parse, has no hierarchical path, or the segment is blank, holds a
// separator or "..", or is the per-file cache folder's name.
std::string launcher_update_file_name(std::string_view download_url);

enum class UpdateRoad { SelfReplacement, Installer };

// A program file here is told by its content: a name (lower-cased) holding
// neither "setup" nor "install" and bytes that begin with the ELF magic take
// the self-replacement road; every other file is started as an installer.
UpdateRoad choose_update_road(const std::filesystem::path& cache_file);

// What the update needs from whatever runs the commands.
struct LauncherUpdateHost {
  state::EventSink* events = nullptr;
  // Asks for the program's end with exit code 0 once the answer is out. Any thread.
  std::function<void()> request_exit;
  // The program file the hand-over replaces; nullopt: the running launcher's.
  std::optional<std::filesystem::path> program_file;
  HandOverTiming timing;
};

// The command's whole work; success is the page's null answer on both roads.
Status download_launcher_update(const manifest::LauncherUpdate& update, const LauncherUpdateHost& host);

}  // namespace qw::launch
