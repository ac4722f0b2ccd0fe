/*
 * Loads, normalises and writes the user's settings file. load_settings resolves the path and
 * writes the defaults when nothing is there. Otherwise it tries the current two-key form, then the
 * older one-key form, before moving the text aside and falling back to the defaults. Each accepted
 * form is normalised and written back, so a successful load leaves the file in the current normal
 * form.
 */
#include "state/settings.hpp"

#include <algorithm>
#include <optional>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "build_settings.hpp"
#include "json/json_reader.hpp"
#include "platform/files.hpp"
#include "state/data_folder.hpp"
#include "state/state_file.hpp"

namespace qw::state {
namespace {

// Where a developer build kept its manifest; such a source never ships.
constexpr std::string_view kDeveloperManifestSuffix = "/local_update/manifest.dev.json";
// Compared after lower-casing and turning backslashes into slashes, so
// "C:\\Users\\x\\AppData\\Local\\Quenwick\\Game" matches.
constexpr std::string_view kLegacyInstallSuffix = "/appdata/local/quenwick/game";

// No folder chosen, the built-in manifest address.
LauncherSettings default_settings() { return {"", std::string(kDefaultManifestUrl)}; }

// The earlier file form: {"InstallPath": "<folder>"}.
std::optional<LauncherSettings> migrated_legacy_settings(const nlohmann::json& value) {
  // Any object with a string InstallPath qualifies, whatever other keys it holds; the old file's
  // manifest source is not kept, and the built-in address takes its place.
  if (!value.is_object()) return std::nullopt;
  auto install_path = value.find("InstallPath");
  if (install_path == value.end() || !install_path->is_string()) return std::nullopt;
  std::string folder = install_path->get<std::string>();
  if (is_legacy_install_dir(folder)) folder.clear();
  return LauncherSettings{folder, std::string(kDefaultManifestUrl)};
}

// Writes the defaults to settings.json in a freshly resolved data folder.
Result<LauncherSettings> write_default_settings() {
  auto path = settings_path();
  if (!path) return std::move(path).take_error();
  LauncherSettings defaults = default_settings();
  if (auto saved = save_settings_file(*path, defaults); !saved) return std::move(saved).take_error();
  return defaults;
}

// Written even when normalising changed nothing, so every successful load rewrites the file.
Result<LauncherSettings> save_normalized(const std::filesystem::path& path, const LauncherSettings& settings) {
  LauncherSettings normal = normalize_settings(settings);
  if (auto saved = save_settings_file(path, normal); !saved) return std::move(saved).take_error();
  return normal;
}

}  // namespace

Result<LauncherSettings> load_settings() {
  auto path = settings_path();
  if (!path) return std::move(path).take_error();
  // Only an absent path gets the defaults here; anything else goes on to the read.
  if (!platform::something_exists_at(*path)) return write_default_settings();
  auto text = platform::read_utf8_text_file(*path);
  // A read failure, invalid UTF-8 included, returns the error and leaves the file in place.
  if (!text) return std::move(text).take_error();
  // The strict form is tried first; only text that fails it but is still JSON is offered to the
  // legacy reader.
  if (auto settings = parse_settings_text(*text)) return save_normalized(*path, *settings);
  if (auto value = json::parse_json_text(*text)) {
    if (auto legacy = migrated_legacy_settings(*value)) return save_normalized(*path, *legacy);
  }
  // Reached for non-JSON text and for JSON that is neither form, such as an array or an object
  // without a string InstallPath.
  quarantine_broken_file(*path);
  return write_default_settings();
}

const json::RecordSchema<LauncherSettings>& settings_schema() {
  static const json::RecordSchema<LauncherSettings> schema{
      "LauncherSettings",
      {
          json::text_field("installDir", &LauncherSettings::install_dir, json::Need::Required),
          json::text_field("manifestSource", &LauncherSettings::manifest_source, json::Need::Required),
      }};
  return schema;
}

Result<LauncherSettings> parse_settings_text(std::string_view text) {
  auto source = json::text_source(text);
  return json::read_document(*source, settings_schema());
}

std::string settings_file_text(const LauncherSettings& settings) {
  return json::record_text(settings_schema(), settings, json::TextForm::Pretty);
}

Status save_settings_file(const std::filesystem::path& path, const LauncherSettings& settings) {
  return write_hidden_state_file(path, settings_file_text(settings));
}

// The developer check turns backslashes into slashes but keeps the letter case, unlike the
// legacy-folder check; "D:\\dev\\local_update\\manifest.dev.json" becomes the built-in address.
LauncherSettings normalize_settings(LauncherSettings settings) {
  if (base::is_blank(settings.manifest_source) ||
      base::with_forward_slashes(settings.manifest_source).ends_with(kDeveloperManifestSuffix)) {
    settings.manifest_source = std::string(kDefaultManifestUrl);
  }
  if (is_legacy_install_dir(settings.install_dir)) settings.install_dir.clear();
  return settings;
}

bool is_legacy_install_dir(std::string_view install_dir) {
  return base::unicode_lower_case(base::with_forward_slashes(install_dir)).ends_with(kLegacyInstallSuffix);
}

}  // namespace qw::state
