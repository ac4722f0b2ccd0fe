#include "state/settings.hpp"

#include <algorithm>

#include "build_settings.hpp"
#include "json/json_reader.hpp"
#include "platform/text.hpp"
#include "platform/unicode.hpp"
#include "state/state_file.hpp"

namespace qw::state {
namespace {

// Where a developer build kept its manifest; such a source never ships.
constexpr std::string_view kDeveloperManifestSuffix = "/local_update/manifest.dev.json";
constexpr std::string_view kLegacyInstallSuffix = "/appdata/local/quenwick/game";

std::string with_forward_slashes(std::string_view text) {
  std::string copy(text);
  std::replace(copy.begin(), copy.end(), '\\', '/');
  return copy;
}

}  // namespace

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
  return json::to_pretty_text(json::write_record(settings_schema(), settings));
}

Status save_settings_file(const std::filesystem::path& path, const LauncherSettings& settings) {
  return write_hidden_state_file(path, settings_file_text(settings));
}

LauncherSettings normalize_settings(LauncherSettings settings) {
  if (platform::is_blank(settings.manifest_source) ||
      with_forward_slashes(settings.manifest_source).ends_with(kDeveloperManifestSuffix)) {
    settings.manifest_source = std::string(kDefaultManifestUrl);
  }
  if (is_legacy_install_dir(settings.install_dir)) settings.install_dir.clear();
  return settings;
}

bool is_legacy_install_dir(std::string_view install_dir) {
  return platform::unicode_lower_case(with_forward_slashes(install_dir)).ends_with(kLegacyInstallSuffix);
}

}  // namespace qw::state
