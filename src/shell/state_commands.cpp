// load_launcher_state and save_settings: the launcher's state for the page's
// first screen, and the settings the page stores.
#include "build_settings.hpp"
#include "json/json_record.hpp"
#include "json/json_writer.hpp"
#include "platform/environment.hpp"
#include "shell/command_arguments.hpp"
#include "shell/command_bodies.hpp"
#include "state/state.hpp"

namespace qw::shell {
namespace {

// The installed record as the page gets it; a record that cannot be read counts as none.
void write_installed(json::TextWriter& out) {
  auto installed = state::load_installed_state();
  if (!installed || !*installed) return out.null();
  json::write_record(out, state::installed_state_schema(), **installed);
}

}  // namespace

CommandResult load_launcher_state_command(const LauncherContext&, nlohmann::json&&) {
  state::append_log("load_launcher_state");
  auto settings = state::load_settings();
  if (!settings) return std::move(settings).take_error();

  // Written straight to text: the installed record can list a great many files.
  json::TextWriter answer(json::TextForm::Compact);
  answer.begin_object();
  answer.key("launcherVersion");
  answer.string(state::launcher_version());
  answer.key("platform");
  answer.string(platform::kPlatformName);
  answer.key("arch");
  answer.string(platform::architecture_name());
  answer.key("deviceIdHash");
  answer.string(state::device_id_hash());
  answer.key("defaultManifestSource");
  answer.string(kDefaultManifestUrl);
  answer.key("settings");
  json::write_record(answer, state::settings_schema(), *settings);
  answer.key("installed");
  write_installed(answer);
  answer.end_object();
  return answer.take();
}

CommandResult save_settings_command(const LauncherContext&, nlohmann::json&& arguments) {
  CommandArguments args("save_settings", arguments);
  auto settings = args.record("settings", state::settings_schema());
  if (!settings) return std::move(settings).take_error();

  state::append_log("save_settings");
  auto path = state::settings_path();
  if (!path) return std::move(path).take_error();
  // Stored exactly as the page sent it; the next load brings it to normal form.
  if (auto saved = state::save_settings_file(*path, *settings); !saved) return std::move(saved).take_error();
  return std::string("null");
}

}  // namespace qw::shell
