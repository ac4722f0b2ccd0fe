// The launcher's own files in a game folder: the uninstaller copy and the marker.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "install/game_folder_names.hpp"

namespace qw::install {

// The uninstaller's file name with this platform's program suffix.
std::string uninstaller_file_name();

inline constexpr std::string_view kInstallMarkerText = "Quenwick game install folder\n";

// The uninstaller copy or the marker, as a road would list it. They are the
// launcher's, never the client's: no road lists, fetches, applies or verifies
// them, or the next scan would call the client modified.
bool is_launcher_game_folder_file(std::string_view name);

// Copies the running executable into install_dir under the uninstaller's
// name and writes the hidden marker file; both replace earlier ones, and a
// failure leaves the earlier one (or none) whole. The marker is not written
// when the copy fails. Fails with the system's text.
Status install_uninstaller(const std::filesystem::path& install_dir);

// Takes the hidden attribute off everything below install_dir. Never fails.
void unhide_install_dir(const std::filesystem::path& install_dir);

}  // namespace qw::install
