// A player's account as the folder-rule tests meet it: a home folder with the
// user's own files in it (its default user folders, dot-folders, ~/.local/bin,
// a game folder), and around it a runtime folder, a folder on PATH, a link to
// home and to the game folder, a second path to home and a mounted disk. The
// mounts and the password database entry naming that home exist only in a
// forked child with a mount namespace of its own (private_mounts.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "support/temp_folder.hpp"

namespace qw::testing {

class AccountScene {
 public:
  AccountScene();

  const std::filesystem::path& root() const { return root_.path(); }
  // The account's home, as the password database names it in the child.
  const std::filesystem::path& home() const { return home_; }
  // $XDG_DATA_HOME: the launcher's data folder is <data_home>/Quenwick/Launcher.
  std::filesystem::path data_home() const { return root() / "xdg" / "data"; }
  std::filesystem::path data_dir() const { return data_home() / "Quenwick" / "Launcher"; }
  // A file of the user's in the home folder.
  std::filesystem::path letter() const { return home_ / "Documents" / "letter.txt"; }

  // In the child: the password database naming home(), home() mounted a
  // second time at <root>/second-home, and a disk of `disk_bytes` at
  // <root>/mnt/data holding Games/Quenwick.
  Status mount_around(std::uint64_t disk_bytes = 1024 * 1024) const;

  // In the child: HOME as given (nullopt unsets it), the XDG data, config and
  // cache homes under <root>/xdg, no XDG_STATE_HOME, the runtime folder
  // <root>/run/user/1000 and <root>/tools/bin last on PATH.
  void set_environment(const std::optional<std::string>& home_variable) const;

 private:
  TempFolder root_;
  std::filesystem::path home_ = root_ / "accounts" / "player";
};

}  // namespace qw::testing
