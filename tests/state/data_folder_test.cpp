#include "state/data_folder.hpp"

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace qw::state {
namespace {

namespace fs = std::filesystem;
using qw::testing::IsolatedDataHome;
using qw::testing::ScopedEnvironment;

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

TEST(LauncherDataDir, FallsBackToTheRoamingFolderThenFails) {
  IsolatedDataHome home;
  ScopedEnvironment no_home("HOME", std::nullopt);
  ScopedEnvironment no_data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(*launcher_data_dir(), home.root() / "config" / "Quenwick" / "Launcher");

  ScopedEnvironment no_config("XDG_CONFIG_HOME", std::nullopt);
  for (auto result : {launcher_data_dir(), launcher_cache_dir(), installed_state_path(), settings_path(), logs_dir()}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Не удалось определить папку данных лаунчера");
  }
}

}  // namespace
}  // namespace qw::state
