/*
 * Computes the device hash and keeps a per-installation folder with device.json under the data
 * folder. The hash text joins a namespace, the platform, the architecture, two name variables and
 * the machine-id text with bars, and SHA-256 turns it into hex. Each installation folder is named
 * by the SHA-256 of its lower-cased path, so spellings of one folder that differ only in case
 * share it.
 */
#include "state/device_identity.hpp"

#include <array>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/clock.hpp"
#include "base/unicode.hpp"
#include "build_settings.hpp"
#include "json/json_reader.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "state/data_folder.hpp"
#include "state/launcher_version.hpp"
#include "state/sha256.hpp"
#include "state/state_file.hpp"

namespace qw::state {
namespace {

constexpr bool is_namespace_text(std::string_view text) {
  if (text.size() != 24) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || base::is_ascii_digit(c) || c == '-')) return false;
  }
  return true;
}
// Checked at compile time: exactly 24 characters, each a lower-case letter, digit or hyphen.
static_assert(is_namespace_text(kDeviceHashNamespace),
              "the device hash namespace is 24 lower-case letters, digits and hyphens");

// A name variable's value; empty when it is unset or not valid UTF-8.
std::string name_variable(const char* name) {
  auto value = platform::environment_variable(name);
  // Invalid UTF-8 counts as unset, so the hash text stays UTF-8.
  if (!value || !base::is_valid_utf8(*value)) return {};
  return *value;
}

}  // namespace

DeviceHashParts gather_device_hash_parts(const std::filesystem::path& machine_id_file) {
  DeviceHashParts parts;
  parts.computer_name = name_variable("COMPUTERNAME");
  parts.host_name = name_variable("HOSTNAME");
  // An unreadable file leaves machine_id absent. The text is not trimmed, so a trailing newline
  // becomes part of the hash.
  if (auto bytes = platform::read_file_bytes(machine_id_file)) parts.machine_id = base::utf8_lossy(*bytes);
  return parts;
}

std::string device_hash_text(const DeviceHashParts& parts) {
  // Empty names keep their places: with both unset the text ends in two adjacent bars after the
  // architecture.
  std::string text = fmt::format("{}|{}|{}|{}|{}", kDeviceHashNamespace, platform::kPlatformName,
                                 platform::architecture_name(), parts.computer_name, parts.host_name);
  // A readable but empty machine-id file still adds a bar; an unreadable one adds nothing, so the
  // two hash differently.
  if (parts.machine_id) text += '|' + *parts.machine_id;
  return text;
}

std::string device_id_hash_of(const DeviceHashParts& parts) { return sha256_hex(device_hash_text(parts)); }

std::string device_id_hash() { return device_id_hash_of(gather_device_hash_parts()); }

Result<std::filesystem::path> install_state_dir(std::string_view install_dir) {
  // Lower-casing before hashing makes the key independent of letter case.
  std::string key = sha256_hex(base::unicode_lower_case(install_dir));
  auto data = launcher_data_dir();
  if (!data) return std::move(data).take_error();
  std::filesystem::path installs = *data / "Installs";
  // Only Installs is created here; the per-installation folder is left to the caller.
  if (auto created = platform::create_folders(installs); !created) return std::move(created).take_error();
  hide_path(installs);
  return installs / key;
}

Status write_device_file(std::string_view install_dir) {
  auto folder = install_state_dir(install_dir);
  if (!folder) return std::move(folder).take_error();
  // The per-installation folder itself is created here, since install_state_dir leaves it
  // uncreated.
  if (auto created = platform::create_folders(*folder); !created) return created;
  hide_path(*folder);

  nlohmann::json record = nlohmann::json::object();
  record["launcherVersion"] = std::string(launcher_version());
  record["deviceIdHash"] = device_id_hash();
  record["platform"] = std::string(platform::kPlatformName);
  record["arch"] = std::string(platform::architecture_name());
  record["updatedAtUtc"] = base::unix_seconds_string();
  return save_json_hidden(*folder / "device.json", record);
}

}  // namespace qw::state
