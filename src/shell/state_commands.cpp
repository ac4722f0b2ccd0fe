// load_launcher_state and save_settings: the launcher's state for the page's
// first screen, and the settings the page stores.
#include "build_settings.hpp"
#include "json/json_reader.hpp"
#include "json/json_record.hpp"
#include "platform/environment.hpp"
#include "shell/command_arguments.hpp"
#include "shell/command_bodies.hpp"
#include "state/state.hpp"

namespace qw::shell {
namespace {

nlohmann::ordered_json settings_value(const state::LauncherSettings& settings) {
  return json::write_record(state::settings_schema(), settings);
}

// The installed record as the page gets it; a record that cannot be read counts as none.
nlohmann::ordered_json installed_value() {
  auto installed = state::load_installed_state();
  if (!installed || !*installed) return nullptr;
  return state::installed_state_value(**installed);
}

}  // namespace

CommandResult load_launcher_state_command(const LauncherContext&, const nlohmann::json&) {
  state::append_log("load_launcher_state");
  auto settings = state::load_settings();
  if (!settings) return settings.take_error();

  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["launcherVersion"] = std::string(state::launcher_version());
  answer["platform"] = std::string(platform::kPlatformName);
  answer["arch"] = std::string(platform::architecture_name());
  answer["deviceIdHash"] = state::device_id_hash();
  answer["defaultManifestSource"] = std::string(kDefaultManifestUrl);
  answer["settings"] = settings_value(*settings);
  answer["installed"] = installed_value();
  return json::to_compact_text(answer);
}

CommandResult save_settings_command(const LauncherContext&, const nlohmann::json& arguments) {
  CommandArguments args("save_settings", arguments);
  auto settings = args.record("settings", state::settings_schema());
  if (!settings) return settings.take_error();

  state::append_log("save_settings");
  auto path = state::settings_path();
  if (!path) return path.take_error();
  // Stored exactly as the page sent it; the next load brings it to normal form.
  if (auto saved = state::save_settings_file(*path, *settings); !saved) return saved.take_error();
  return std::string("null");
}

}  // namespace qw::shell
