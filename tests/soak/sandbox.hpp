// The folder tree a soak run's driver lives in: its home, the known folders,
// the temp folder, the game folder and a few files of other programs that the
// launcher must never touch. A snapshot of everything but the launcher's own
// folders tells afterwards whether anything else changed.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace qw::soak {

class Sandbox {
 public:
  explicit Sandbox(std::filesystem::path root);

  // Makes the empty tree with the bystander files.
  Status create() const;
  // Replaces the whole tree with a copy of another one (made under the same root path).
  Status restore_from(const std::filesystem::path& saved) const;
  Status save_to(const std::filesystem::path& saved) const;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path install_dir() const { return root_ / "games" / "Quenwick"; }
  std::filesystem::path data_dir() const { return root_ / "data" / "Quenwick" / "Launcher"; }
  // The driver's whole environment: the parent's, with the home, the known
  // folders and the temp folder pointed inside, no proxy and no session bus.
  std::vector<std::string> environment() const;

 private:
  std::filesystem::path root_;
};

// One line per entry outside the excluded folders: kind, size, change time and digest.
using Snapshot = std::map<std::string, std::string>;

Result<Snapshot> snapshot_of(const std::filesystem::path& root, const std::vector<std::filesystem::path>& excluded);
// What differs, one line per path ("added", "removed", "changed"); empty when nothing.
std::vector<std::string> snapshot_differences(const Snapshot& before, const Snapshot& after);

}  // namespace qw::soak
