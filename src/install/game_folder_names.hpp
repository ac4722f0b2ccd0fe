// The names the launcher itself gives in a game folder, never the client's.
#pragma once

#include <string_view>

namespace qw::install {

// The launcher's own folder; names below it are never verified, scanned or
// kept in a road's file list.
inline constexpr std::string_view kLauncherFolderName = ".quenwick";

// Whether a "/"-separated name lies below the launcher's own folder.
constexpr bool lies_in_launcher_folder(std::string_view slash_name) {
  return slash_name.size() > kLauncherFolderName.size() && slash_name.starts_with(kLauncherFolderName) &&
         slash_name[kLauncherFolderName.size()] == '/';
}

// The hidden file by which the uninstaller knows a game folder.
inline constexpr std::string_view kInstallMarkerName = ".quenwick_game_install";

// Ends the name of the copy written beside a client file and renamed over it.
inline constexpr std::string_view kTemporaryNameSuffix = ".quenwick-tmp";

}  // namespace qw::install
