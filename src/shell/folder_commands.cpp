// open_install_folder and open_logs_folder: show a folder in the file manager.
#include <filesystem>
#include <system_error>

#include "platform/file_manager.hpp"
#include "platform/system_error.hpp"
#include "platform/text.hpp"
#include "shell/command_arguments.hpp"
#include "shell/command_bodies.hpp"
#include "state/data_folder.hpp"

namespace qw::shell {
namespace {

constexpr const char* kChooseInstallFolderText = "Сначала выберите папку установки";
constexpr const char* kNulInFolderText = "folder path contains a NUL character";

Status create_folder(const std::filesystem::path& folder) {
  // The system reads a path as a C string: a NUL would create and open a
  // different, shorter folder than the one named.
  if (folder.native().find('\0') != std::string::npos) return fail(kNulInFolderText);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(platform::system_error_text(error.value()));
  return success();
}

}  // namespace

CommandResult open_install_folder_command(const LauncherContext& context, const nlohmann::json& arguments) {
  auto install_dir = CommandArguments("open_install_folder", arguments).text("installDir");
  if (!install_dir) return install_dir.take_error();
  if (platform::is_blank(*install_dir)) return fail(kChooseInstallFolderText);
  // The folder as the page named it, blanks included: only the test above trims.
  std::filesystem::path folder(*install_dir);
  if (auto created = create_folder(folder); !created) return created.take_error();
  if (auto shown = platform::show_in_file_manager(folder, context.file_manager_program); !shown) {
    return shown.take_error();
  }
  return std::string("null");
}

CommandResult open_logs_folder_command(const LauncherContext& context, const nlohmann::json&) {
  auto data_dir = state::launcher_data_dir();
  if (!data_dir) return data_dir.take_error();
  std::filesystem::path logs = *data_dir / "logs";
  if (auto created = create_folder(logs); !created) return created.take_error();
  state::hide_path(logs);
  if (auto shown = platform::show_in_file_manager(logs, context.file_manager_program); !shown) {
    return shown.take_error();
  }
  return std::string("null");
}

}  // namespace qw::shell
