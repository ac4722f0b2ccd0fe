// The folder rule as the launcher meets it on a real account, with the
// environment's defaults absent: HOME unset, empty, relative, "/" or another
// folder than the account's home; XDG variables pointing elsewhere; no
// user-dirs.dirs. Each environment runs in a forked child with a mount
// namespace of its own (support/account_scene.hpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "install/install_paths.hpp"
#include "support/account_scene.hpp"
#include "support/forked_call.hpp"
#include "support/private_mounts.hpp"
#include "support/temp_folder.hpp"

namespace qw::install {
namespace {

namespace fs = std::filesystem;
using qw::testing::AccountScene;
using qw::testing::write_file;

struct Row {
  fs::path folder;
  bool refused;
};

std::vector<Row> witnesses(const AccountScene& scene) {
  const fs::path& h = scene.home();
  const fs::path& r = scene.root();
  const fs::path data = scene.data_home() / "Quenwick" / "Launcher";
  return {
      // The account's home and what is in it by default, with no user-dirs.dirs.
      {h, true},
      {h / "Documents", true},
      {h / "Downloads", true},
      {h / "Music", true},
      {h / "Pictures", true},
      {h / "Videos", true},
      {h / "Загрузки", true},
      {h / "Рабочий стол", true},
      // The XDG base folders at their default places, though the variables point elsewhere.
      {h / ".config", true},
      {h / ".local" / "share", true},
      {h / ".cache", true},
      {h / ".local", true},
      {h / ".local" / "bin", true},
      // Every dot-folder directly under home, existing or not.
      {h / ".ssh", true},
      {h / ".gnupg", true},
      {h / ".not-yet-made", true},
      // Where the variables put them, the runtime folder, PATH.
      {r / "xdg" / "config", true},
      {r / "xdg", true},
      {r / "run" / "user" / "1000", true},
      {r / "tools" / "bin", true},
      {r / "tools", true},
      // Second paths: a link and a bind mount of home.
      {r / "link-to-home", true},
      {r / "second-home", true},
      {r / "second-home" / "Documents", true},
      {r / "second-home" / ".ssh", true},
      // A mounted disk and what holds it.
      {r / "mnt" / "data", true},
      {r / "mnt", true},
      // The launcher's data folder, what holds it and what is inside it.
      {scene.data_home() / "Quenwick", true},
      {data, true},
      {data / "Cache", true},
      // The system's own.
      {"/", true},
      {"/home", true},
      {"/root", true},
      {"/usr/bin", true},
      {"/usr/local/bin", true},
      {"/var/lib", true},
      {"/etc/ssh", true},
      // What players choose.
      {h / "Games" / "Quenwick", false},
      {h / "Quenwick", false},
      {h / "Documents" / "Games" / "Quenwick", false},
      {scene.data_home() / "Quenwick" / "Game", false},  // the default install folder
      {h / ".local" / "share" / "Quenwick" / "Game", false},
      {"/opt/games/quenwick", false},
      {r / "mnt" / "data" / "Games" / "Quenwick", false},
      {r / "link-to-game", false},
      {r / "second-home" / "Games" / "Quenwick", false},
  };
}

std::string verdicts(const std::vector<Row>& rows, bool (*refused)(const fs::path&)) {
  std::string text;
  for (const auto& row : rows) text += row.folder.string() + (refused(row.folder) ? ": refused\n" : ": accepted\n");
  return text;
}

std::string expected_verdicts(const std::vector<Row>& rows) {
  std::string text;
  for (const auto& row : rows) text += row.folder.string() + (row.refused ? ": refused\n" : ": accepted\n");
  return text;
}

TEST(ProtectedFolderRule, RefusesEveryFolderOfTheAccountAndTheSystemWhateverTheEnvironmentSays) {
  if (auto refused = qw::testing::own_mount_namespace_refusal()) {
    GTEST_SKIP() << "needs a mount namespace of its own for the account's home, a bind mount and a disk: " << *refused;
  }
  AccountScene scene;
  const std::vector<Row> rows = witnesses(scene);
  const std::optional<std::string> homes[] = {
      std::nullopt, "", "relative/home", "/", scene.home().string(), (scene.root() / "another-home").string(),
  };
  for (const auto& home : homes) {
    SCOPED_TRACE("HOME " + (home ? "\"" + *home + "\"" : std::string("unset")));
    auto found = qw::testing::run_in_child(
        [&] {
          if (auto mounted = scene.mount_around(); !mounted) return mounted.error();
          scene.set_environment(home);
          return verdicts(
              rows, [](const fs::path& folder) { return is_protected_folder(folder, users_protected_folders()); });
        },
        {.own_mount_namespace = true});
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, expected_verdicts(rows));
  }
}

// HOME names another folder than the account's home: both are the user's.
TEST(ProtectedFolderRule, TakesHomeFromTheVariableAndFromThePasswordDatabase) {
  if (auto refused = qw::testing::own_mount_namespace_refusal()) {
    GTEST_SKIP() << "needs a mount namespace of its own for the account's home: " << *refused;
  }
  AccountScene scene;
  const fs::path other = scene.root() / "another-home";
  write_file(other / "Documents" / "cv.txt", "the user's");
  const std::vector<Row> rows = {
      {other, true},
      {other / "Documents", true},
      {other / ".config", true},
      {other / "Games" / "Quenwick", false},
      {scene.home(), true},
      {scene.home() / ".ssh", true},
      {scene.home() / "Games" / "Quenwick", false},
  };
  auto found = qw::testing::run_in_child(
      [&] {
        if (auto mounted = scene.mount_around(); !mounted) return mounted.error();
        scene.set_environment(other.string());
        return verdicts(rows,
                        [](const fs::path& folder) { return is_protected_folder(folder, users_protected_folders()); });
      },
      {.own_mount_namespace = true});
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, expected_verdicts(rows));
}

}  // namespace
}  // namespace qw::install
