// load_launcher_state and save_settings: the launcher's state for the page's
// first screen, and the settings the page stores.
#include <sys/stat.h>

#include <filesystem>

#include "build_settings.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "json/json_reader.hpp"
#include "json/json_record.hpp"
#include "shell/command_arguments.hpp"
#include "shell/command_bodies.hpp"
#include "state/data_folder.hpp"
#include "state/device_identity.hpp"
#include "state/installed_state.hpp"
#include "state/launcher_log.hpp"
#include "state/settings.hpp"

namespace qw::shell {
namespace {

namespace fs = std::filesystem;
using state::LauncherSettings;

constexpr const char* kSettingsFileName = "settings.json";

LauncherSettings default_settings() { return {"", std::string(kDefaultManifestUrl)}; }

bool metadata_readable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The earlier file form: {"InstallPath": "<folder>"}.
std::optional<LauncherSettings> migrated_legacy_settings(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto install_path = value.find("InstallPath");
  if (install_path == value.end() || !install_path->is_string()) return std::nullopt;
  std::string folder = install_path->get<std::string>();
  if (state::is_legacy_install_dir(folder)) folder.clear();
  return LauncherSettings{folder, std::string(kDefaultManifestUrl)};
}

// Writes the defaults to settings.json in a freshly resolved data folder.
Result<LauncherSettings> write_default_settings() {
  auto data_dir = state::launcher_data_dir();
  if (!data_dir) return data_dir.take_error();
  LauncherSettings defaults = default_settings();
  if (auto saved = state::save_settings_file(*data_dir / kSettingsFileName, defaults); !saved) {
    return saved.take_error();
  }
  return defaults;
}

Result<LauncherSettings> save_normalized(const fs::path& path, const LauncherSettings& settings) {
  LauncherSettings normal = state::normalize_settings(settings);
  if (auto saved = state::save_settings_file(path, normal); !saved) return saved.take_error();
  return normal;
}

// The settings file read, converted or replaced, and written back in normal form.
Result<LauncherSettings> load_settings(const fs::path& path) {
  if (!metadata_readable(path)) return write_default_settings();
  auto text = platform::read_utf8_text_file(path);
  if (!text) return text.take_error();
  if (auto settings = state::parse_settings_text(*text)) return save_normalized(path, *settings);
  auto value = json::parse_json_text(*text);
  if (value) {
    if (auto legacy = migrated_legacy_settings(*value)) return save_normalized(path, *legacy);
  }
  state::quarantine_broken_file(path);
  return write_default_settings();
}

nlohmann::ordered_json settings_value(const LauncherSettings& settings) {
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
  auto data_dir = state::launcher_data_dir();
  if (!data_dir) return data_dir.take_error();
  auto settings = load_settings(*data_dir / kSettingsFileName);
  if (!settings) return settings.take_error();

  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["launcherVersion"] = std::string(kLauncherVersion);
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
  auto value = args.value("settings");
  if (!value) return value.take_error();
  auto source = json::value_source(**value);
  auto settings = json::read_document(*source, state::settings_schema());
  if (!settings) return args.reject("settings", settings.error());

  state::append_log("save_settings");
  auto data_dir = state::launcher_data_dir();
  if (!data_dir) return data_dir.take_error();
  // Stored exactly as the page sent it; the next load brings it to normal form.
  if (auto saved = state::save_settings_file(*data_dir / kSettingsFileName, *settings); !saved) {
    return saved.take_error();
  }
  return std::string("null");
}

}  // namespace qw::shell
