// The device identity hash the servers know this computer by, the
// per-installation folders under <data folder>/Installs, and the device file
// kept there. No shared state: any thread, concurrently.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qw::state {

// The machine parts of the device hash, as gathered from this computer.
struct DeviceHashParts {
  std::string computer_name;  // COMPUTERNAME; empty when unset or not UTF-8
  std::string host_name;      // HOSTNAME; the same rule
  // The text of /etc/machine-id as read (lossy UTF-8, not trimmed); absent
  // when the file cannot be read, which drops the part and its bar.
  std::optional<std::string> machine_id;
};

// Reads COMPUTERNAME, HOSTNAME and the machine-id file.
DeviceHashParts gather_device_hash_parts(const std::filesystem::path& machine_id_file = "/etc/machine-id");

// namespace|platform|arch|computer|host[|machine id]
std::string device_hash_text(const DeviceHashParts& parts);

// SHA-256 of device_hash_text, 64 lower-case hex digits.
std::string device_id_hash_of(const DeviceHashParts& parts);

// The hash of this computer now; gathers the parts afresh on every call.
std::string device_id_hash();

// <data folder>/Installs/<SHA-256 of the lower-cased folder text>; creates and
// hides Installs, not the folder itself. The data-folder message or the
// system error text on failure.
Result<std::filesystem::path> install_state_dir(std::string_view install_dir);

// Writes device.json (the launcher version, device hash, platform, arch and
// time) into the folder's per-installation folder, creating and hiding it.
Status write_device_file(std::string_view install_dir);

}  // namespace qw::state
