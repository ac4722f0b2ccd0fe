#include "install/uninstaller.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"
#include "support/temp_folder.hpp"

namespace qw::install {
namespace {
namespace fs = std::filesystem;

class Uninstaller : public ::testing::Test {
 protected:
  testing::TempFolder games_;
  fs::path install_ = games_ / "Quenwick Game";
  fs::path copy_ = install_ / "QuenwickGameUninstaller";
  fs::path marker_ = install_ / ".quenwick_game_install";
};

TEST_F(Uninstaller, CopiesTheRunningProgramAndWritesTheMarkerAgainAndAgain) {
  fs::create_directories(install_);
  testing::write_file(copy_, "an older uninstaller that was longer than nothing");
  testing::write_file(marker_, "old marker text\r\n");
  const std::string program = platform::read_file_bytes("/proc/self/exe").value();
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(install_uninstaller(install_).ok());
    EXPECT_TRUE(platform::read_file_bytes(copy_).value() == program) << "the copy differs from the running program";
    EXPECT_EQ(testing::read_file(marker_), "Quenwick game install folder\n");
    struct stat info {};
    ASSERT_EQ(::stat(copy_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0100, 0100u) << "the uninstaller must be executable";
  }
  unhide_install_dir(install_);  // returns whatever the folder holds
  EXPECT_EQ(uninstaller_file_name(), "QuenwickGameUninstaller");
}

TEST_F(Uninstaller, FailedCopyWritesNoMarker) {
  auto missing = install_uninstaller(install_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), platform::system_error_text(ENOENT));

  fs::create_directories(install_);
  testing::write_file(copy_, "in use");
  auto locked = platform::run_and_capture("chattr", {"+i", copy_.string()});
  if (!locked || locked->exit_code != 0) GTEST_SKIP() << "this file system cannot make a file immutable (chattr +i)";
  auto refused = install_uninstaller(install_);
  platform::run_and_capture("chattr", {"-i", copy_.string()}).ok();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), platform::system_error_text(EPERM));
  EXPECT_FALSE(fs::exists(marker_));
}

}  // namespace
}  // namespace qw::install
