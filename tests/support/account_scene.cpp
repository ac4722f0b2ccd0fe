/*
 * Builds the account scene on disk and, in the forked child, its mounts and environment. The
 * constructor only writes files, folders and links under the temp root. mount_around then binds
 * home, a second view of it and a small disk, and set_environment points HOME and the XDG
 * variables and PATH at folders under the root.
 */
#include "support/account_scene.hpp"

#include <cstdlib>

#include "support/private_mounts.hpp"

namespace qw::testing {
namespace fs = std::filesystem;

AccountScene::AccountScene() {
  // Each file holds the same text, so tests can compare against it after the launcher has run.
  for (const char* file : {"Documents/letter.txt", "Downloads/setup.bin", "Music/song.ogg", "Pictures/cat.png",
                           "Загрузки/файл.txt", ".ssh/id_ed25519", ".gnupg/pubring.kbx", ".config/app.ini",
                           ".local/share/app/state", ".local/bin/tool", ".cache/app/blob", "Games/other/save"}) {
    write_file(home_ / file, "the user's");
  }
  fs::create_directories(home_ / "Games" / "Quenwick");
  fs::create_directories(root() / "second-home");
  fs::create_directories(root() / "run" / "user" / "1000");
  write_file(root() / "tools" / "bin" / "tool", "the user's");
  // Both links sit beside home under the root and point at home and at the game folder.
  fs::create_symlink(home_, root() / "link-to-home");
  fs::create_symlink(home_ / "Games" / "Quenwick", root() / "link-to-game");
}

Status AccountScene::mount_around(std::uint64_t disk_bytes) const {
  // Each step returns the first failing status at once, so later mounts are not tried.
  if (auto bound = bind_account_home(root(), home_); !bound) return bound;
  if (auto second = bind_mount(home_, root() / "second-home"); !second) return second;
  if (auto disk = mount_small_disk(root() / "mnt" / "data", disk_bytes); !disk) return disk;
  // Games/Quenwick is created after the mount, so it lands on the small disk rather than on the
  // folder beneath it.
  fs::create_directories(root() / "mnt" / "data" / "Games" / "Quenwick");
  return success();
}

void AccountScene::set_environment(const std::optional<std::string>& home_variable) const {
  // nullopt unsets HOME rather than setting it empty.
  if (home_variable) {
    ::setenv("HOME", home_variable->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root() / "xdg" / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root() / "xdg" / "cache").c_str(), 1);
  ::unsetenv("XDG_STATE_HOME");
  ::setenv("XDG_RUNTIME_DIR", (root() / "run" / "user" / "1000").c_str(), 1);
  ::setenv("PATH", ("/usr/local/bin:/usr/bin:/bin:" + (root() / "tools" / "bin").string()).c_str(), 1);
}

}  // namespace qw::testing
