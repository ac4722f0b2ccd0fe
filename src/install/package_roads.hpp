// The two roads that install the client from a ZIP archive.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "install/cached_download.hpp"
#include "state/event_sink.hpp"

namespace qw::install {

// Deletes the launcher's own files and its .quenwick folder from install_dir
// (failures ignored) and returns names without the launcher file names, in
// order and in their given form. Never fails.
std::vector<std::string> remove_launcher_leftovers(const std::filesystem::path& install_dir,
                                                   const std::vector<std::string>& names);

// The previous names, then the patch's new ones, each once, in slash form;
// launcher file names and names holding "../" dropped. Never fails.
std::vector<std::string> merge_file_lists(const std::vector<std::string>& previous,
                                          const std::vector<std::string>& patch);

// Deletes the listed files of a previous installation from install_dir
// (names below ".quenwick/" or holding "../" and the uninstaller copy and the
// marker excepted), then their emptied parent folders. Fails with the system's text of a failed file deletion.
Status delete_previous_files(const std::filesystem::path& install_dir, const std::vector<std::string>& files);

// Full-package road: download, the archive's directory read (an archive the
// reader refuses ends the road with its message before anything is deleted),
// clean-up of the record's files when the installed record is for
// install_dir (read again here), extraction, leftovers removed. Gives the road file list. install_dir is the
// installDir text as the pipeline uses it.
Result<std::vector<std::string>> install_full_package(state::EventSink& sink, const std::filesystem::path& cache_dir,
                                                      const std::filesystem::path& install_dir,
                                                      const PackageDownload& package);

// Patch road: download, extraction over the installed client, leftovers
// removed, merged with previous_files (the matching record's files).
Result<std::vector<std::string>> install_patch_package(state::EventSink& sink, const std::filesystem::path& cache_dir,
                                                       const std::filesystem::path& install_dir,
                                                       const PackageDownload& patch,
                                                       const std::vector<std::string>& previous_files);

}  // namespace qw::install
