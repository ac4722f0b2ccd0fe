/*
 * Finds the running program's file by reading the /proc/self/exe link, and reports the system text
 * of the error code when that fails.
 */
#include "platform/executable_path.hpp"

#include <system_error>

#include "platform/system_error.hpp"

namespace qw::platform {

Result<std::filesystem::path> running_executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(system_error_text(error.value()));
  return path;
}

}  // namespace qw::platform
