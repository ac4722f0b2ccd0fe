// The installation's checks that a launch runs, from the install subsystem.
#include "install/client_scan.hpp"
#include "install/installed_files.hpp"
#include "launch/launch_game.hpp"

namespace qw::launch {

ClientChecks installed_client_checks() {
  ClientChecks checks;
  // Adapts the install subsystem's entry resolution to the launch's callback, passing the record's
  // entry point and file list.
  checks.resolve_entry = [](const std::filesystem::path& folder, const state::InstalledState& record) {
    return install::resolve_entry_point(folder, record.entry_point, record.files);
  };
  checks.scan = [](const state::InstalledState& record,
                   const std::filesystem::path& folder) -> Result<ClientFileCounts> {
    auto counts = install::scan_client_files(record, folder);
    // A failed scan passes its error through unchanged; only the missing and modified counts are
    // carried into the launch's own count type.
    if (!counts) return std::move(counts).take_error();
    return ClientFileCounts{counts->missing, counts->modified};
  };
  return checks;
}

}  // namespace qw::launch
