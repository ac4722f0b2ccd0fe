/*
 * Checks a read manifest and picks the package this platform installs. validated_package runs the
 * checks in a fixed order: version, then the package choice, then each patch, then the optional
 * launcher update; validate_manifest runs the same checks and drops the chosen package.
 * choose_package tries the three platform keys in order and otherwise builds a package from the
 * manifest's top-level fields. validate_package checks either a file list or a single archive, and
 * then the entry point.
 */
#include "manifest/validation.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/text.hpp"
#include "page_contracts.hpp"
#include "platform/environment.hpp"
#include "platform/paths.hpp"
#include "state/state.hpp"

namespace qw::manifest {
namespace {

using base::is_ascii_alpha;
using base::is_ascii_hex_digit;
using base::is_blank;
using platform::is_path_separator;

// Exactly 64 ASCII hexadecimal digits, either case, nothing trimmed. By a
// table, as every file of a large manifest has its digest checked.
bool is_digest(std::string_view text) {
  // The table is built at compile time. Bytes above 0x7F are read as unsigned char, so they land
  // at indexes 128 to 255 rather than going negative.
  static constexpr auto kHexDigit = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = is_ascii_hex_digit(static_cast<char>(c));
    return table;
  }();
  // The length is checked first, so a 63- or 65-character text fails without a scan.
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return kHexDigit[static_cast<unsigned char>(c)]; });
}

bool is_absolute_windows_path(std::string_view path) {
  // "C:\app" and "C:/app" count as absolute. "C:app" does not, since its third character is no
  // separator, and neither does "C:", which is too short.
  const bool drive_root = path.size() >= 3 && is_ascii_alpha(path[0]) && path[1] == ':' && is_path_separator(path[2]);
  // This matches "\\server\share" and "//host", and also a mixed "\/" pair.
  const bool share_or_device = path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1]);
  return drive_root || share_or_device;
}

bool has_parent_segment(std::string_view path) {
  // Only a segment that is exactly ".." matches, so "..." and "a..b" pass.
  return platform::any_path_segment(path, [](std::string_view segment) { return segment == ".."; });
}

// Only these five fields are copied into an otherwise default package, so its file_manifest keeps
// its default value.
LauncherPackage top_level_package(const LauncherManifest& manifest) {
  LauncherPackage package;
  package.package_url = manifest.package_url;
  package.package_sha256 = manifest.package_sha256;
  package.package_size = manifest.package_size;
  package.entry_point = manifest.entry_point;
  package.launch_args = manifest.launch_args;
  return package;
}

Status validate_patch(const LauncherPatch& patch) {
  if (is_blank(patch.from_version)) return fail("В manifest patch нет fromVersion");
  if (is_blank(patch.patch_url)) return fail("В manifest patch нет patchUrl");
  if (!is_digest(patch.patch_sha256)) return fail("В manifest patch неверный patchSha256");
  return success();
}

Status validate_file_entry(const FileEntry& entry, bool base_url_blank) {
  // The path rule belongs to state::safe_relative_path, and its own message is passed on.
  if (auto safe = state::safe_relative_path(entry.path); !safe) return std::move(safe).take_error();
  if (!is_digest(entry.sha256)) return fail("В fileManifest неверный sha256 для " + entry.path);
  // An entry needs its own url only when the file list has no base URL.
  if (base_url_blank && is_blank(entry.url)) return fail("В fileManifest нет URL для " + entry.path);
  return success();
}

}  // namespace

std::array<std::string, 3> platform_package_keys() {
  static_assert(kPackageKeyFormats.size() == 3, "the package key list and this array must agree");
  std::array<std::string, 3> keys;
  std::transform(kPackageKeyFormats.begin(), kPackageKeyFormats.end(), keys.begin(), [](std::string_view format) {
    // A format with no placeholders, such as "default", ignores both arguments.
    return fmt::format(fmt::runtime(format), platform::kPlatformName, platform::architecture_name());
  });
  return keys;
}

bool is_unsafe_entry_point(std::string_view entry_point) {
  return is_absolute_windows_path(entry_point) || has_parent_segment(entry_point);
}

Status validate_manifest(const LauncherManifest& manifest) {
  if (auto package = validated_package(manifest); !package) return std::move(package).take_error();
  return success();
}

Result<ChosenPackage> validated_package(const LauncherManifest& manifest) {
  if (is_blank(manifest.version)) return fail("В manifest нет version");
  auto package = choose_package(manifest);
  // The version is checked before the package, so a manifest missing both reports the version.
  if (!package) return package;
  for (const auto& patch : manifest.patches) {
    if (auto valid = validate_patch(patch); !valid) return std::move(valid).take_error();
  }
  if (manifest.launcher_update) {
    if (auto valid = validate_launcher_update(*manifest.launcher_update); !valid) return std::move(valid).take_error();
  }
  return package;
}

Result<ChosenPackage> choose_package(const LauncherManifest& manifest) {
  for (const auto& key : platform_package_keys()) {
    auto entry = manifest.packages.find(key);
    if (entry == manifest.packages.end()) continue;
    // A faulty entry ends the search: the next key is never tried.
    if (auto valid = validate_package(entry->second); !valid) return std::move(valid).take_error();
    return ChosenPackage::entry(entry->second);
  }
  // This path is reached only when none of the three keys is present.
  LauncherPackage package = top_level_package(manifest);
  if (auto valid = validate_package(package); !valid) return std::move(valid).take_error();
  return ChosenPackage::top_level(std::move(package));
}

Status validate_package(const LauncherPackage& package) {
  if (package.file_manifest) {
    // A file list takes the place of the packageUrl and packageSha256 checks.
    if (auto valid = validate_file_manifest(*package.file_manifest); !valid) return valid;
  } else {
    if (is_blank(package.package_url)) return fail("В manifest нет packageUrl для текущей платформы");
    if (!is_digest(package.package_sha256)) return fail("В manifest неверный packageSha256 для текущей платформы");
  }
  // The entry point is checked whichever form the package has.
  if (is_blank(package.entry_point)) return fail("В manifest нет entryPoint для текущей платформы");
  if (is_unsafe_entry_point(package.entry_point)) return fail("entryPoint должен быть относительным безопасным путём");
  return success();
}

Status validate_file_manifest(const FileManifest& file_manifest) {
  if (file_manifest.files.empty()) return fail("В fileManifest нет файлов");
  // This is computed once for the whole list rather than once per entry.
  const bool base_url_blank = is_blank(file_manifest.base_url);
  for (const auto& entry : file_manifest.files) {
    if (auto valid = validate_file_entry(entry, base_url_blank); !valid) return valid;
  }
  return success();
}

Status validate_launcher_update(const LauncherUpdate& update) {
  if (is_blank(update.version)) return fail("В launcherUpdate нет version");
  if (is_blank(update.download_url)) return fail("В launcherUpdate нет downloadUrl");
  if (!is_digest(update.sha256)) return fail("В launcherUpdate неверный sha256");
  return success();
}

}  // namespace qw::manifest
