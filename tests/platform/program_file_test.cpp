/*
 * Tests how the program finds the file it may replace and how make_executable sets modes.
 * running_executable_path must give the absolute path of this test binary.
 * replaceable_program_path must give the APPIMAGE path only when APPDIR names the running binary's
 * folder or a parent of it, and the running binary in every other case.
 */
#include "platform/program_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.hpp"

namespace qw::platform {
namespace {

namespace fs = std::filesystem;

TEST(ProgramFile, TheReplaceableProgramIsTheAppImageOnlyWhenWeRunFromItsMount) {
  auto running = running_executable_path();
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_EQ(running->filename(), "qw_platform_tests");
  EXPECT_TRUE(running->is_absolute());
  const fs::path appimage = "/home/player/Apps/Quenwick-2.0-x86_64.AppImage";
  const std::string folder = running->parent_path().string();
  using Text = std::optional<std::string>;
  struct Case {
    Text appimage;
    Text appdir;
    fs::path expected;
  };
  // APPDIR is accepted as the binary's folder, that folder with a trailing slash, or its parent; a
  // sibling name with an extra character, the binary path itself, an empty or unset APPDIR, or an
  // empty or unset APPIMAGE all fall back to the running binary.
  const Case cases[] = {
      {appimage.string(), folder, appimage},
      {appimage.string(), folder + "/", appimage},
      {appimage.string(), running->parent_path().parent_path().string(), appimage},
      // Exported by another AppImage that started us: not our file.
      {appimage.string(), std::nullopt, *running},
      {appimage.string(), "", *running},
      {appimage.string(), "/tmp/.mount_Other1", *running},
      {appimage.string(), folder + "x", *running},
      {appimage.string(), running->string(), *running},
      {std::nullopt, folder, *running},
      {"", folder, *running},
      {std::nullopt, std::nullopt, *running},
  };
  for (const auto& c : cases) {
    qw::testing::ScopedEnvironment appimage_variable("APPIMAGE", c.appimage);
    qw::testing::ScopedEnvironment appdir_variable("APPDIR", c.appdir);
    EXPECT_EQ(replaceable_program_path().value(), c.expected)
        << c.appimage.value_or("(unset)") << " " << c.appdir.value_or("(unset)");
  }
}

TEST(ProgramFile, MakingExecutableAddsAnExecuteBitForEachReadBit) {
  qw::testing::TempFolder folder;
  struct Case {
    fs::perms before;
    fs::perms after;
  };
  using P = fs::perms;
  // Each read bit adds its execute bit: owner and group and others reading gives 0755 from 0644,
  // and 0600 gives 0700.
  const Case cases[] = {
      {P::owner_read | P::owner_write | P::group_read | P::others_read,
       P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec},
      {P::owner_read | P::owner_write, P::owner_all},
  };
  for (const auto& c : cases) {
    fs::path file = folder / "program";
    qw::testing::write_file(file, "x");
    fs::permissions(file, c.before);
    ASSERT_TRUE(make_executable(file).ok());
    EXPECT_EQ(fs::status(file).permissions(), c.after);
  }
  Status missing = make_executable(folder / "missing");
  ASSERT_FALSE(missing.ok());
  // A missing file fails with the system text and number rather than creating anything.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qw::platform
