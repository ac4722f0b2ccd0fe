// libFuzzer target: settings.json as the launcher reads it at start-up. Each
// input becomes the file in a data folder of this run, load_settings reads it
// (converting, normalizing, moving aside and rewriting as it does), and the
// outcome is checked against the file left behind.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/utf8.hpp"
#include "fuzz_support.hpp"
#include "json/json_reader.hpp"
#include "platform/files.hpp"
#include "state/data_folder.hpp"
#include "state/settings.hpp"
#include "state_file_fuzz.hpp"

namespace {

namespace fs = std::filesystem;
using qw::fuzz::require;
using qw::state::LauncherSettings;

bool same_settings(const LauncherSettings& a, const LauncherSettings& b) {
  return a.install_dir == b.install_dir && a.manifest_source == b.manifest_source;
}

// The earlier file form that load_settings converts: an object whose InstallPath is text.
bool is_earlier_form(std::string_view text) {
  auto value = qw::json::parse_json_text(text);
  if (!value || !value->is_object()) return false;
  auto install_path = value->find("InstallPath");
  return install_path != value->end() && install_path->is_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [input, path, folder] = qw::fuzz::lay_state_file_input(qw::state::settings_path(), data, size);

  auto loaded = qw::state::load_settings();
  auto file = qw::platform::read_file_bytes(path);
  require(file.ok(), "settings.json exists after the read");

  if (!qw::base::is_valid_utf8(input)) {
    require(!loaded, "a file that is not UTF-8 is refused");
    require(*file == input, "a file that is not UTF-8 stays as it was");
    return 0;
  }
  require(loaded.ok(), "every UTF-8 file gives settings");
  require(*file == qw::state::settings_file_text(*loaded), "the file is rewritten as what was returned");
  auto reread = qw::state::parse_settings_text(*file);
  require(reread && same_settings(*reread, *loaded), "the rewritten file reads back as what was returned");
  require(same_settings(qw::state::normalize_settings(*loaded), *loaded), "returned settings are normal");

  if (auto direct = qw::state::parse_settings_text(input)) {
    require(same_settings(qw::state::normalize_settings(*direct), *loaded), "a current file keeps its values");
  } else if (!is_earlier_form(input)) {
    require(qw::fuzz::moved_aside_with(folder, "settings", input), "an unreadable file is moved aside whole");
  }
  return 0;
}
