/*
 * Checks how the launcher picks its data folder and the paths fixed beneath it, in three
 * situations: with an isolated data home, with HOME empty, relative or unset, and with no home
 * anywhere. The last two run in a forked child, one with a mount namespace and password database
 * of its own, one as a user the database does not know. The child returns text, which the parent
 * compares.
 */
#include "state/data_folder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/forked_call.hpp"
#include "support/private_mounts.hpp"
#include "support/temp_folder.hpp"

namespace qw::state {
namespace {

namespace fs = std::filesystem;
using qw::testing::IsolatedDataHome;
using qw::testing::ScopedEnvironment;

// Each derived path is a fixed child of the data folder, and resolving them must not create the
// folder on disk.
TEST(LauncherDataDir, LivesUnderTheLocalFolderAndIsNotCreated) {
  IsolatedDataHome home;
  auto data = launcher_data_dir();
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(*data, home.data_dir());
  EXPECT_EQ(*launcher_cache_dir(), home.data_dir() / "Cache");
  EXPECT_EQ(*installed_state_path(), home.data_dir() / "installed.json");
  EXPECT_EQ(*settings_path(), home.data_dir() / "settings.json");
  EXPECT_EQ(*logs_dir(), home.data_dir() / "logs");
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

// With HOME empty, relative or unset the data folder is found through the
// account's home in the password database, which the child sees as a copy of
// the test's own.
TEST(LauncherDataDir, WithoutAnAbsoluteHomeIsUnderTheAccountsHome) {
  // Where the host cannot give the child a private mount namespace, the test is skipped rather
  // than failed, and the refusal text is reported.
  if (auto refused = qw::testing::own_mount_namespace_refusal()) {
    GTEST_SKIP() << "needs a mount namespace of its own for a password database of its own: " << *refused;
  }
  qw::testing::TempFolder scratch;
  const fs::path account_home = scratch / "accounts" / "player";
  for (std::optional<std::string> home :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/home")}) {
    SCOPED_TRACE(home.value_or("HOME unset"));
    auto found = qw::testing::run_in_child(
        [&] {
          // The bind and the changed variables happen only in the child, so the test process keeps
          // its own environment. A bind failure becomes the child's text, which then fails to
          // match the expected path.
          if (auto bound = qw::testing::bind_account_home(scratch.path(), account_home); !bound) return bound.error();
          if (home) {
            ::setenv("HOME", home->c_str(), 1);
          } else {
            ::unsetenv("HOME");
          }
          ::unsetenv("XDG_DATA_HOME");
          ::unsetenv("XDG_CONFIG_HOME");
          auto data = launcher_data_dir();
          return data ? data->string() : data.error();
        },
        {.own_mount_namespace = true});
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, (account_home / ".local" / "share" / "Quenwick" / "Launcher").string());
  }
}

// Only an account that has no home at all, in HOME or in the password
// database, falls back to the roaming folder, and without it fails.
TEST(LauncherDataDir, FallsBackToTheRoamingFolderThenFails) {
  // A user id outside the password database can only be taken by root, so other runs skip.
  if (::getuid() != 0) GTEST_SKIP() << "only root can become a user the password database does not know";
  IsolatedDataHome home;
  auto found = qw::testing::run_in_child(
      [&] {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        // This lookup runs while XDG_CONFIG_HOME is still set, so it shows the roaming fallback,
        // which is expected under the isolated home's config folder.
        std::string text = launcher_data_dir().value().string();
        ::unsetenv("XDG_CONFIG_HOME");
        // Once XDG_CONFIG_HOME is gone as well, no source of a folder is left, and each of these
        // five lookups appends its error after a " | " separator.
        for (auto result :
             {launcher_data_dir(), launcher_cache_dir(), installed_state_path(), settings_path(), logs_dir()}) {
          text += " | " + (result ? result->string() : result.error());
        }
        return text;
      },
      {.as_user = 54321});
  ASSERT_TRUE(found.ok()) << found.error();
  std::string expected = (home.root() / "config" / "Quenwick" / "Launcher").string();
  // Five copies of the failure message, one for each lookup in the child's loop and in the same
  // order.
  for (int i = 0; i < 5; ++i) expected += " | Не удалось определить папку данных лаунчера";
  EXPECT_EQ(*found, expected);
}

}  // namespace
}  // namespace qw::state
