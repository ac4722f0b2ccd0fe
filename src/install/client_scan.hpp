// The integrity scan of an installed client and the page's health check.
//
// scan_client_files compares a folder with the installed record's file list
// and digests and counts what is missing and what changed; inspect_client
// turns the counts into the page's ClientHealth answer. Both block their
// thread while the files are hashed on several threads of their own (the
// launch runs the scan on its task, the command runs off the main thread),
// take no lock and write nothing but one log line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "state/installed_state.hpp"

namespace qw::install {

struct ClientCounts {
  std::uint64_t missing = 0;
  std::uint64_t modified = 0;
};

// Counts the record's files (and any hashed name the list lacks) that are not
// regular files in the folder (missing) or whose SHA-256 differs from the
// recorded one or has none (modified). An empty digest map counts nothing and
// reads nothing. A file without a recorded digest is not opened; one with a
// digest that exists but cannot be hashed ends the scan with the system error text.
Result<ClientCounts> scan_client_files(const state::InstalledState& record, const std::filesystem::path& folder);

struct ClientHealth {
  std::string status;  // "not_installed", "damaged" or "ok"
  std::string message;
  std::uint64_t missing = 0;
  std::uint64_t modified = 0;
};

// Scans the given folder, or the record's own folder when the text is blank,
// against installed.json. Logs "inspect_client_damaged ..." for a damaged client.
Result<ClientHealth> inspect_client(std::string_view install_dir);

// {"status":...,"message":...,"missing":...,"modified":...}, compact.
std::string client_health_to_json(const ClientHealth& health);

}  // namespace qw::install
