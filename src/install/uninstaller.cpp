#include "install/uninstaller.hpp"

#include <system_error>

#include "platform/environment.hpp"
#include "platform/executable_path.hpp"
#include "platform/file_writer.hpp"
#include "platform/hidden_attribute.hpp"
#include "platform/system_error.hpp"
#include "state/data_folder.hpp"

namespace qw::install {
namespace fs = std::filesystem;

std::string uninstaller_file_name() { return "QuenwickGameUninstaller" + std::string(platform::kProgramSuffix); }

Status install_uninstaller(const fs::path& install_dir) {
  auto executable = platform::running_executable_path();
  if (!executable) return executable.take_error();

  std::error_code error;
  fs::copy_file(*executable, install_dir / uninstaller_file_name(), fs::copy_options::overwrite_existing, error);
  if (error) return fail(platform::system_error_text(error.value()));

  const fs::path marker = install_dir / kInstallMarkerName;
  auto file = platform::FileWriter::create(marker);
  if (!file) return file.take_error();
  if (auto written = file->write(kInstallMarkerText); !written) return written;
  if (auto closed = file->close(); !closed) return closed;
  state::hide_path(marker);
  return success();
}

void unhide_install_dir(const fs::path& install_dir) { platform::clear_hidden_attribute_below(install_dir); }

}  // namespace qw::install
