// How the install steps compare folders and tidy the folders they emptied.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qw::install {

// Two folder texts name the same folder: compared component by component,
// "/" and "\" both separating, doubled and trailing separators making no
// difference, a leading separator (a root) counting. Used to match the
// installed record to the chosen install folder.
bool same_install_path(std::string_view a, std::string_view b);

// "\" read as "/", the name holds "../": the file lists of every road leave
// such names out, and nothing is deleted or checked under them.
bool climbs_in_slash_form(std::string_view name);

// Slash-form names that belong to the launcher (".quenwick/...") or climb
// out ("../" anywhere) are never verified, scanned or deleted.
bool is_never_scanned(std::string_view name);

// The folder rule: a folder is refused when removing it would remove
// something that belongs to the account or the system and not to this game,
// that is when it is or holds one of these folders, or is one of the system's
// own (the root, every folder directly under it, and every folder directly
// under /etc, /usr, /usr/local and /var).
struct ProtectedFolders {
  // The home folders: each, and every folder directly under one whose name
  // begins with a dot (~/.ssh, ~/.config, ...), existing or not.
  std::vector<std::filesystem::path> homes;
  // The account's and the system's other folders: the XDG base and user
  // folders wherever they are named and at their default places, and the
  // folders on PATH.
  std::vector<std::filesystem::path> held;
  // Every mount point, compared by the system's own text of it only: it is
  // never looked at, so a disk that does not answer cannot hold the check.
  std::vector<std::filesystem::path> mount_points;
  // The launcher's data folder, whose every folder inside is refused too.
  std::optional<std::filesystem::path> launcher_data;
};

// This user's, from the platform's known folders and the launcher's data
// folder, read afresh.
ProtectedFolders users_protected_folders();

// The folder rule above. Folders are compared made absolute with ".", ".."
// and links resolved, and as the system tells folders apart (device and
// inode), so a second path to a protected folder, a bind mount included, is
// caught; a folder that does not exist yet is compared by its text.
bool is_protected_folder(const std::filesystem::path& folder, const ProtectedFolders& protected_folders);

// "Эта папка не подходит для установки клиента: <folder>. ..."
std::string protected_folder_message(std::string_view folder);

// Where a file the launcher writes into the game folder is written before it
// is renamed over its name: "<file name>.quenwick-tmp" beside it ("file"
// standing in for a missing name). One name per target, so a leftover of an
// interrupted write is cleared by the next write of that file.
std::filesystem::path temporary_beside(const std::filesystem::path& target);

// Folders that may have become empty after files were deleted.
using CandidateFolders = std::set<std::filesystem::path>;

// Adds the parent folder of a deleted (or missing) file unless it is the install folder.
void add_parent_candidate(CandidateFolders& candidates, const std::filesystem::path& install_dir,
                          const std::filesystem::path& file);

// Deletes each candidate that is an empty folder, deepest first; every other
// outcome (not empty, gone, not a folder, refused) is ignored.
void remove_empty_candidate_folders(const CandidateFolders& candidates);

}  // namespace qw::install
