#include "launch/launcher_update.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "install/operation_guard.hpp"
#include "manifest/validation.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/hidden_script.hpp"
#include "platform/process.hpp"
#include "platform/program_file.hpp"
#include "platform/text.hpp"
#include "platform/unicode.hpp"
#include "platform/url.hpp"
#include "state/data_folder.hpp"
#include "state/launcher_log.hpp"

namespace qw::launch {
namespace fs = std::filesystem;
namespace {

std::string fallback_file_name() { return fmt::format("QuenwickLauncherUpdate{}", platform::kProgramSuffix); }

bool usable_file_name(std::string_view segment) {
  return !platform::is_blank(segment) && segment.find_first_of("/\\") == std::string_view::npos &&
         segment.find("..") == std::string_view::npos;
}

bool names_an_installer(const fs::path& file) {
  std::string name = file.filename().native();
  std::string lower = platform::is_valid_utf8(name) ? platform::unicode_lower_case(name) : std::string();
  return lower.find("setup") != std::string::npos || lower.find("install") != std::string::npos;
}

}  // namespace

std::string launcher_update_file_name(std::string_view download_url) {
  auto url = platform::parse_url(download_url);
  if (!url) return fallback_file_name();
  std::string path = url->path();
  if (path.empty() || path.front() != '/') return fallback_file_name();
  std::string segment = path.substr(path.rfind('/') + 1);
  return usable_file_name(segment) ? segment : fallback_file_name();
}

UpdateRoad choose_update_road(const fs::path& cache_file) {
  if (!names_an_installer(cache_file) && platform::starts_with_elf_magic(cache_file)) {
    return UpdateRoad::SelfReplacement;
  }
  return UpdateRoad::Installer;
}

}  // namespace qw::launch
