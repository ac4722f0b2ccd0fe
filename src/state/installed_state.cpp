/*
 * Reads and writes installed.json through one schema that maps each JSON field to a member of
 * InstalledState and marks whether it is required. The same schema parses text, and it renders the
 * record pretty for the file or compact as a string. Loading treats a missing file as nothing
 * installed. A file that fails to parse is quarantined and also reported as nothing installed,
 * while a read error is returned as an error.
 */
#include "state/installed_state.hpp"

#include "json/json_reader.hpp"
#include "platform/files.hpp"
#include "state/data_folder.hpp"
#include "state/state_file.hpp"

namespace qw::state {

const json::RecordSchema<InstalledState>& installed_state_schema() {
  using json::Need;
  using S = InstalledState;
  // A function-local static, built once on first use. version, packageSha256, entryPoint,
  // installDir and updatedAtUtc are required; a missing one fails the parse.
  static const json::RecordSchema<InstalledState> schema{
      "InstalledState",
      {
          json::text_field("version", &S::version, Need::Required),
          json::text_field("packageSha256", &S::package_sha256, Need::Required),
          json::text_field("entryPoint", &S::entry_point, Need::Required),
          json::text_list_field("launchArgs", &S::launch_args),
          json::text_field("installDir", &S::install_dir, Need::Required),
          json::text_field("updatedAtUtc", &S::updated_at_utc, Need::Required),
          json::text_list_field("files", &S::files),
          json::text_field("launchSessionUrl", &S::launch_session_url),
          json::text_field("securityEventUrl", &S::security_event_url),
          json::text_map_field("fileHashes", &S::file_hashes),
      }};
  return schema;
}

Result<InstalledState> parse_installed_state_text(std::string_view text) {
  auto source = json::text_source(text);
  return json::read_object_document(*source, installed_state_schema());
}

Result<std::optional<InstalledState>> load_installed_state() {
  auto path = installed_state_path();
  if (!path) return std::move(path).take_error();
  // Missing or out of reach: as if nothing were installed.
  if (!platform::something_exists_at(*path)) return std::optional<InstalledState>{};

  auto text = platform::read_utf8_text_file(*path);
  // A file that exists but cannot be read is an error, not an absent record.
  if (!text) return std::move(text).take_error();
  auto state = parse_installed_state_text(*text);
  if (!state) {
    // Broken contents go to quarantine_broken_file and yield nothing installed rather than an
    // error.
    quarantine_broken_file(*path);
    return std::optional<InstalledState>{};
  }
  return std::optional<InstalledState>(std::move(*state));
}

std::string installed_state_file_text(const InstalledState& state) {
  return json::record_text(installed_state_schema(), state, json::TextForm::Pretty);
}

Status save_installed_state(const std::filesystem::path& path, const InstalledState& state) {
  // Writes to the path the caller gives, which need not be installed_state_path.
  return write_hidden_state_file(path, installed_state_file_text(state));
}

std::string installed_state_to_json(const InstalledState& state) {
  return json::record_text(installed_state_schema(), state, json::TextForm::Compact);
}

}  // namespace qw::state
