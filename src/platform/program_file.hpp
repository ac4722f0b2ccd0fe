// The launcher's own program file, and telling a program file by its content.
#pragma once

#include <filesystem>

#include "base/result.hpp"
#include "platform/executable_path.hpp"

namespace qw::platform {

// The file a self-update replaces: the AppImage named by $APPIMAGE when the
// launcher runs as one (its executable then lies inside the read-only mount
// that $APPDIR names), else the running executable.
Result<std::filesystem::path> replaceable_program_path();

// Whether the file begins with the ELF magic 0x7F 'E' 'L' 'F'. A file that
// cannot be read is no program.
bool starts_with_elf_magic(const std::filesystem::path& path);

// Adds the execute bits wherever the file has read bits. Fails with the system error text.
Status make_executable(const std::filesystem::path& path);

}  // namespace qw::platform
