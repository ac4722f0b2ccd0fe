/*
 * Opens a folder in the desktop's file manager: it makes the folder's path absolute, then starts
 * the given program on it without waiting.
 */
#include "platform/file_manager.hpp"

#include "platform/process.hpp"
#include "platform/system_error.hpp"

namespace qw::platform {

Status show_in_file_manager(const std::filesystem::path& folder, const std::string& program) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  if (error) return fail(system_error_text(error.value()));
  auto started = start_detached(program, {absolute.string()});
  if (!started) return std::move(started).take_error();
  return success();
}

}  // namespace qw::platform
