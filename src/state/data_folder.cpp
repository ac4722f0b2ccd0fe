/*
 * Builds the launcher's own file paths by joining a fixed name to the data folder, which is
 * resolved afresh on every call; nothing is created.
 */
#include "state/data_folder.hpp"

#include "platform/hidden_attribute.hpp"
#include "platform/known_folders.hpp"

namespace qw::state {
namespace fs = std::filesystem;
namespace {

Result<fs::path> in_data_folder(const char* name) {
  auto data = launcher_data_dir();
  if (!data) return data;
  return *data / name;
}

}  // namespace

Result<fs::path> launcher_data_dir() {
  auto base = platform::local_app_data_folder();
  // The roaming folder is used only when the local one cannot be resolved. When both fail, the
  // fixed message is returned.
  if (!base) base = platform::roaming_app_data_folder();
  if (!base) return fail(kDataFolderUnresolvedText);
  return *base / "Quenwick" / "Launcher";
}

Result<fs::path> launcher_cache_dir() { return in_data_folder("Cache"); }

Result<fs::path> installed_state_path() { return in_data_folder("installed.json"); }

Result<fs::path> settings_path() { return in_data_folder("settings.json"); }

Result<fs::path> logs_dir() { return in_data_folder("logs"); }

void hide_path(const fs::path& path) { platform::set_hidden_attribute(path); }

}  // namespace qw::state
