// open_install_folder and open_logs_folder: show a folder in the file manager.
#include <filesystem>

#include "base/text.hpp"
#include "platform/file_manager.hpp"
#include "platform/files.hpp"
#include "shell/command_arguments.hpp"
#include "shell/command_bodies.hpp"
#include "state/state.hpp"

namespace qw::shell {
namespace {

// The page's own message for a blank folder. It is returned as the whole error, not in the
// invalid-args form.
constexpr const char* kChooseInstallFolderText = "Сначала выберите папку установки";

}  // namespace

CommandResult open_install_folder_command(const LauncherContext& context, nlohmann::json&& arguments) {
  auto install_dir = CommandArguments("open_install_folder", arguments).text("installDir");
  if (!install_dir) return std::move(install_dir).take_error();
  // A blank folder is refused before anything is created on disk.
  if (base::is_blank(*install_dir)) return fail(kChooseInstallFolderText);
  // The folder as the page named it, blanks included: only the test above trims.
  std::filesystem::path folder(*install_dir);
  // The folder and its parents must exist before the file manager can show it. On failure, nothing
  // is shown.
  if (auto created = platform::create_folders(folder); !created) return std::move(created).take_error();
  if (auto shown = platform::show_in_file_manager(folder, context.file_manager_program); !shown) {
    return std::move(shown).take_error();
  }
  // Success is the JSON text null, which resolves the page's promise with null.
  return std::string("null");
}

// Takes no arguments: the object is ignored, and the folder comes from state::logs_dir.
CommandResult open_logs_folder_command(const LauncherContext& context, nlohmann::json&&) {
  auto logs = state::logs_dir();
  if (!logs) return std::move(logs).take_error();
  if (auto created = platform::create_folders(*logs); !created) return std::move(created).take_error();
  // No result of hide_path is looked at, so the folder is shown either way.
  state::hide_path(*logs);
  if (auto shown = platform::show_in_file_manager(*logs, context.file_manager_program); !shown) {
    return std::move(shown).take_error();
  }
  return std::string("null");
}

}  // namespace qw::shell
