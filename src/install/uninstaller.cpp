#include "install/uninstaller.hpp"

#include "install/install_paths.hpp"
#include "platform/environment.hpp"
#include "platform/executable_path.hpp"
#include "platform/files.hpp"
#include "platform/hidden_attribute.hpp"
#include "state/data_folder.hpp"

namespace qw::install {
namespace fs = std::filesystem;

std::string uninstaller_file_name() { return "QuenwickGameUninstaller" + std::string(platform::kProgramSuffix); }

bool is_launcher_game_folder_file(std::string_view name) {
  return name == uninstaller_file_name() || name == kInstallMarkerName;
}

Status install_uninstaller(const fs::path& install_dir) {
  auto executable = platform::running_executable_path();
  if (!executable) return std::move(executable).take_error();

  // Each written beside its name and renamed over it once whole: a full disk
  // leaves the previous copy, or none, never a part of one, and a link at the
  // name is replaced, never written through.
  const fs::path copy = install_dir / uninstaller_file_name();
  if (auto copied = platform::copy_file_over(*executable, copy, {.temporary = temporary_beside(copy), .durable = true});
      !copied) {
    return copied;
  }

  const fs::path marker = install_dir / kInstallMarkerName;
  if (auto written = platform::replace_file_atomically(marker, kInstallMarkerText, temporary_beside(marker)); !written)
    return written;
  state::hide_path(marker);
  return success();
}

void unhide_install_dir(const fs::path& install_dir) { platform::clear_hidden_attribute_below(install_dir); }

}  // namespace qw::install
