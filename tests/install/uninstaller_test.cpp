/*
 * Tests install_uninstaller, which copies the running program into the install folder under
 * uninstaller_file_name() and then writes the folder's marker file. The cases cover repeat runs
 * over older files and the order of failure, where a refused copy leaves no marker. They also
 * cover links standing at either name, and a disk too full for the copy, run in a child with its
 * own mount namespace.
 */
#include "install/uninstaller.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"
#include "support/forked_call.hpp"
#include "support/private_mounts.hpp"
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
  // The longer old copy and the marker's CRLF text must be overwritten completely, or leftover
  // bytes would make the comparisons below fail.
  testing::write_file(copy_, "an older uninstaller that was longer than nothing");
  testing::write_file(marker_, "old marker text\r\n");
  const std::string program = platform::read_file_bytes("/proc/self/exe").value();
  // Two rounds show that installing again over its own output gives the same result.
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
  // The install folder does not exist yet, so the copy fails with ENOENT.
  auto missing = install_uninstaller(install_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), platform::system_error_text(ENOENT));

  fs::create_directories(install_);
  testing::write_file(copy_, "in use");
  // An immutable copy makes its replacement fail with EPERM; if chattr is missing or the file
  // system lacks the flag, the case is skipped.
  auto locked = platform::run_and_capture("chattr", {"+i", copy_.string()});
  if (!locked || locked->exit_code != 0) GTEST_SKIP() << "this file system cannot make a file immutable (chattr +i)";
  auto refused = install_uninstaller(install_);
  // The flag is cleared before any assertion, so a failed assertion does not leave an immutable
  // file in the temporary folder.
  platform::run_and_capture("chattr", {"-i", copy_.string()}).ok();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), platform::system_error_text(EPERM));
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(Uninstaller, LinksAtTheCopysAndTheMarkersNamesAreReplacedAndWhatTheyPointToKeepsItsBytes) {
  testing::TempFolder outside;
  fs::create_directories(install_);
  // Each name is a link to a player's file outside the folder; the checks below require the link
  // itself to be replaced, never written through.
  for (const auto& [name, link] : {std::pair{"program.txt", copy_}, std::pair{"notes.txt", marker_}}) {
    testing::write_file(outside / name, std::string("the player's ") + name);
    fs::create_symlink(outside / name, link);
  }
  ASSERT_TRUE(install_uninstaller(install_).ok());
  EXPECT_EQ(testing::read_file(outside / "program.txt"), "the player's program.txt");
  EXPECT_EQ(testing::read_file(outside / "notes.txt"), "the player's notes.txt");
  EXPECT_FALSE(fs::is_symlink(copy_));
  EXPECT_FALSE(fs::is_symlink(marker_));
  EXPECT_EQ(testing::read_file(marker_), "Quenwick game install folder\n");
  EXPECT_TRUE(platform::read_file_bytes(copy_).value() == platform::read_file_bytes("/proc/self/exe").value());
}

// On a disk with no room for a second copy of the program, the copy fails
// with the system's text and leaves the previous uninstaller whole, the
// marker as it was, and nothing beside them.
TEST_F(Uninstaller, AFullDiskLeavesThePreviousUninstallerWholeAndFailsWithTheSystemText) {
  if (auto refused = qw::testing::own_mount_namespace_refusal()) {
    GTEST_SKIP() << "needs a mount namespace of its own for a small disk: " << *refused;
  }
  const std::uint64_t program_size = fs::file_size("/proc/self/exe");
  // The child's own mount namespace keeps the small disk mounted over install_ out of the parent.
  // The child returns one report string: the result, whether the copy still holds the previous
  // text, the marker's text, and the folder's names.
  auto report = qw::testing::run_in_child(
      [&] {
        // The disk is sized at the program's size plus 4 MiB; below, the 1 MiB previous copy is
        // written and the rest filled until 2 MiB remain free.
        if (auto mounted = qw::testing::mount_small_disk(install_, program_size + 4 * 1024 * 1024); !mounted)
          return mounted.error();
        const std::string previous = "the previous uninstaller, " + std::string(1024 * 1024, 'p');
        testing::write_file(copy_, previous);
        testing::write_file(marker_, "the previous marker\n");
        if (auto filled = qw::testing::fill_disk_leaving(install_ / "filler", 2 * 1024 * 1024); !filled)
          return filled.error();
        auto installed = install_uninstaller(install_);
        std::string names;
        for (const auto& entry : fs::directory_iterator(install_)) names += " " + entry.path().filename().string();
        return (installed ? std::string("done") : installed.error()) + " |" +
               (testing::read_file(copy_) == previous ? " previous copy" : " another copy") + " | " +
               testing::read_file(marker_) + "|" + names;
      },
      {.own_mount_namespace = true});
  ASSERT_TRUE(report.ok()) << report.error();
  // Only the prefix is compared, because the folder listing after it also names the filler file.
  std::string expected_start = "No space left on device (os error 28) | previous copy | the previous marker\n|";
  EXPECT_EQ(report->substr(0, expected_start.size()), expected_start);
  // No leftover file whose name contains .quenwick-tmp may remain after the failed copy.
  EXPECT_EQ(report->find(".quenwick-tmp"), std::string::npos) << *report;
}

}  // namespace
}  // namespace qw::install
