// The user's two settings, kept in <data folder>/settings.json.
//
// Only load_launcher_state reads the file (load_settings); the other commands
// get both values from the page. Free functions without state, callable from
// any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/json_record.hpp"

namespace qw::state {

struct LauncherSettings {
  std::string install_dir;      // empty when none is chosen
  std::string manifest_source;  // blank means the built-in manifest address
};

// installDir, manifestSource: both required, unknown keys ignored.
const json::RecordSchema<LauncherSettings>& settings_schema();

// Reads settings.json and writes it back in normal form. A missing file gets
// the defaults; the earlier form {"InstallPath": "<folder>"} is converted; a
// file that is neither is moved aside and replaced by the defaults. Fails with
// the data-folder message, or the system error text of a read (invalid UTF-8
// included: the file then stays) or of the write.
Result<LauncherSettings> load_settings();

// A settings.json text as the record; the JSON reader's message when it is not one.
Result<LauncherSettings> parse_settings_text(std::string_view text);

// The file's exact bytes: pretty form, declared key order, no final line feed.
std::string settings_file_text(const LauncherSettings& settings);

// Writes the file (creating its folder) and hides it; the system error text on failure.
Status save_settings_file(const std::filesystem::path& path, const LauncherSettings& settings);

// A blank or developer-local manifest source becomes the built-in address;
// the old default install folder is forgotten. Everything else stays as it was.
LauncherSettings normalize_settings(LauncherSettings settings);

// Whether the folder is the old default one, .../AppData/Local/Quenwick/Game,
// in any letter case and with either separator; nothing is trimmed.
bool is_legacy_install_dir(std::string_view install_dir);

}  // namespace qw::state
