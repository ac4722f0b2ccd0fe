#include "platform/program_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.hpp"

namespace qw::platform {
namespace {

namespace fs = std::filesystem;

TEST(ProgramFile, TheReplaceableProgramIsTheAppImageWhenOneRunsElseTheRunningExecutable) {
  auto running = running_executable_path();
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_EQ(running->filename(), "qw_platform_tests");
  EXPECT_TRUE(running->is_absolute());
  {
    qw::testing::ScopedEnvironment appimage("APPIMAGE", "/home/player/Apps/Quenwick-2.0-x86_64.AppImage");
    EXPECT_EQ(replaceable_program_path().value(), fs::path("/home/player/Apps/Quenwick-2.0-x86_64.AppImage"));
  }
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    qw::testing::ScopedEnvironment appimage("APPIMAGE", value);
    EXPECT_EQ(replaceable_program_path().value(), *running);
  }
}

TEST(ProgramFile, MakingExecutableAddsAnExecuteBitForEachReadBit) {
  qw::testing::TempFolder folder;
  struct Case {
    fs::perms before;
    fs::perms after;
  };
  using P = fs::perms;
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
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qw::platform
