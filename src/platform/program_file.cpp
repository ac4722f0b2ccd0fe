#include "platform/program_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/environment.hpp"
#include "platform/file_handle.hpp"
#include "platform/system_error.hpp"

namespace qw::platform {

namespace {

namespace fs = std::filesystem;

// Component-wise, so /tmp/.mount_ab does not hold /tmp/.mount_abc/x.
bool lies_under(const fs::path& file, const fs::path& folder) {
  std::error_code error;
  fs::path base = fs::weakly_canonical(folder, error);
  if (error) base = folder.lexically_normal();
  if (!base.has_filename()) base = base.parent_path();  // a trailing slash
  fs::path relative = file.lexically_normal().lexically_relative(base);
  return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

}  // namespace

Result<std::filesystem::path> replaceable_program_path() {
  auto running = running_executable_path();
  if (!running) return running;
  // AppImage runtimes export $APPIMAGE to every program started from them, so
  // it names our file only when we run from inside its mount ($APPDIR).
  auto appimage = environment_variable("APPIMAGE");
  auto appdir = environment_variable("APPDIR");
  if (appimage && !appimage->empty() && appdir && !appdir->empty() && lies_under(*running, *appdir)) {
    return fs::path(*appimage);
  }
  return running;
}

bool starts_with_elf_magic(const std::filesystem::path& path) {
  auto file = FileHandle::open_for_reading(path);
  if (!file) return false;
  std::array<char, 4> head{};
  auto got = file->read_some(head);
  return got && *got == 4 &&
         std::memcmp(head.data(),
                     "\x7F"
                     "ELF",
                     4) == 0;
}

Status make_executable(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(last_system_error_text());
  mode_t mode = info.st_mode & 07777;
  // Each read bit brings its execute bit: r-- becomes r-x, --- stays.
  mode |= (mode & 0444) >> 2;
  if (::chmod(path.c_str(), mode) != 0) return fail(last_system_error_text());
  return success();
}

}  // namespace qw::platform
