#include "install/uninstaller.hpp"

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

  if (auto copied = platform::copy_file_over(*executable, install_dir / uninstaller_file_name()); !copied) {
    return copied;
  }

  const fs::path marker = install_dir / kInstallMarkerName;
  if (auto written = platform::replace_file_atomically(marker, kInstallMarkerText); !written) return written;
  state::hide_path(marker);
  return success();
}

void unhide_install_dir(const fs::path& install_dir) { platform::clear_hidden_attribute_below(install_dir); }

}  // namespace qw::install
