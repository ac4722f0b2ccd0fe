// The installed-client record, kept in <data folder>/installed.json.
//
// One record for the whole launcher: the install pipeline replaces it after
// each verified installation; launch, inspection, estimate and the launcher
// state read it. Free functions without state, callable from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "json/json_record.hpp"

namespace qw::state {

struct InstalledState {
  std::string version;
  std::string package_sha256;
  std::string entry_point;  // relative to install_dir
  std::vector<std::string> launch_args;
  std::string install_dir;
  std::string updated_at_utc;      // Unix seconds
  std::vector<std::string> files;  // relative paths inside install_dir
  std::string launch_session_url;  // empty: no launch session
  std::string security_event_url;  // empty: no report
  // file (as listed in files) -> SHA-256, 64 lower-case hex; unordered
  std::unordered_map<std::string, std::string> file_hashes;
};

// The fields in their written order; the lists, addresses and hashes are optional.
const json::RecordSchema<InstalledState>& installed_state_schema();

// The record from its file text, by the strict rules: one object, no
// byte-order mark, nothing but whitespace after it, no repeated key, no null.
Result<InstalledState> parse_installed_state_text(std::string_view text);

// Reads installed.json: the record; nullopt when the file is missing or
// cannot be looked at, or did not parse (it is then moved aside); an error
// for an unresolvable data folder, a failed read or invalid UTF-8 (the file stays).
Result<std::optional<InstalledState>> load_installed_state();

// The file's bytes: pretty form, declared key order (fileHashes in byte order
// of its keys), no final line feed.
std::string installed_state_file_text(const InstalledState& state);

// Writes the file (creating its folder) and hides it; the system error text on failure.
Status save_installed_state(const std::filesystem::path& path, const InstalledState& state);

// The compact one-line form the page receives; answers that embed it write
// it with json::write_record and installed_state_schema.
std::string installed_state_to_json(const InstalledState& state);

}  // namespace qw::state
