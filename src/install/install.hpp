// Client installation from packages: the entry header of the install subsystem.
//
// The install pipeline (install_update, install_pipeline.hpp) runs on a worker
// thread of the task pool under the operation guard, and calls these steps in
// turn:
//   cached_download          a package, patch or launcher update into the cache,
//                            proved by SHA-256 (also used by the self-update);
//   install_full_package /   the two archive roads: clean-up of the previous
//   install_patch_package    files, extract_zip, launcher leftovers removed;
//                            each gives the road file list;
//   resolve_entry_point,     the checks that follow every road;
//   verify_installed_files
//   unhide_install_dir,      the launcher's own files in the game folder.
//   install_uninstaller
// The road and the per-file road's choice of files (road_choice.hpp) are
// shared with the download estimate (download_estimate.hpp), which reads them
// without downloading. same_install_path matches the installed record to a
// folder; the clean-up of emptied folders is shared with the per-file road (file_update.hpp); the
// integrity scan of an installed client is client_scan.hpp. Every step blocks
// its thread, reports progress through the given EventSink, and returns its
// value or the one message the page sees. Nothing here keeps state between calls
// except the operation guard.
#pragma once

#include "install/archive_extraction.hpp"
#include "install/cached_download.hpp"
#include "install/client_scan.hpp"
#include "install/download_estimate.hpp"
#include "install/file_update.hpp"
#include "install/install_paths.hpp"
#include "install/install_pipeline.hpp"
#include "install/installed_files.hpp"
#include "install/operation_guard.hpp"
#include "install/package_roads.hpp"
#include "install/road_choice.hpp"
#include "install/uninstaller.hpp"
