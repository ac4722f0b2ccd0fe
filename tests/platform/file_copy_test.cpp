#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_folder.hpp"

namespace qw::platform {
namespace {

namespace fs = std::filesystem;
using qw::testing::read_file;
using qw::testing::TempFolder;
using qw::testing::write_file;

std::string several_chunks() {
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < 3 * kReadChunkBytes + 17; ++i) bytes += std::to_string(i) + ",";
  return bytes;
}

TEST(CopyFileOver, ReplacesALongerTargetAndKeepsAProgramRunnable) {
  TempFolder folder;
  const std::string bytes = several_chunks();
  write_file(folder / "program", bytes);
  fs::permissions(folder / "program", fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add);
  write_file(folder / "copy", bytes + bytes);

  ASSERT_TRUE(copy_file_over(folder / "program", folder / "copy").ok());
  EXPECT_TRUE(read_file(folder / "copy") == bytes);
  auto mode = fs::status(folder / "copy").permissions();
  EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none);
  EXPECT_NE(mode & fs::perms::group_exec, fs::perms::none);

  ASSERT_TRUE(copy_file_over(folder / "program", folder / "new").ok());
  EXPECT_TRUE(read_file(folder / "new") == bytes);
}

TEST(CopyFileOver, ACopyKeptOpenReadsBackExactlyTheCopiedBytes) {
  TempFolder folder;
  const std::string bytes = several_chunks();
  write_file(folder / "source", bytes);
  for (const char* target : {"longer", "shorter", "new"}) {
    SCOPED_TRACE(target);
    if (std::string(target) == "longer") write_file(folder / target, bytes + bytes);
    if (std::string(target) == "shorter") write_file(folder / target, "x");
    auto copy = copy_file_kept_open(folder / "source", folder / target);
    ASSERT_TRUE(copy.ok()) << copy.error();
    std::string read_back;
    ASSERT_TRUE(read_open_file_chunks(*copy, [&](std::string_view chunk) { read_back.append(chunk); }).ok());
    EXPECT_TRUE(read_back == bytes);
    ASSERT_TRUE(copy->close().ok());
    EXPECT_TRUE(read_file(folder / target) == bytes);
  }
  auto onto_itself = copy_file_kept_open(folder / "source", folder / "source");
  ASSERT_FALSE(onto_itself.ok());
  EXPECT_EQ(onto_itself.error(), "File exists (os error 17)");
  EXPECT_TRUE(read_file(folder / "source") == bytes);
}

TEST(CopyFileOver, ACopyCutShortFailsWithTheSystemsTextOfTheWrite) {
  TempFolder folder;
  write_file(folder / "big", several_chunks());
  Status copied = success();
  {
    qw::testing::FileSizeLimit limit(kReadChunkBytes + 100);
    copied = copy_file_over(folder / "big", folder / "copy");
  }
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), "File too large (os error 27)");
}

TEST(CopyFileOver, AMissingSourceAFolderOrTheSourceItselfAsTargetTouchNothing) {
  TempFolder folder;
  write_file(folder / "kept", "kept");
  fs::create_directory(folder / "folder");
  const std::pair<const char*, const char*> refused[] = {{"absent", "No such file or directory (os error 2)"},
                                                         {"folder", "Is a directory (os error 21)"}};
  for (const auto& [source, error] : refused) {
    auto copied = copy_file_over(folder / source, folder / "kept");
    ASSERT_FALSE(copied.ok()) << source;
    EXPECT_EQ(copied.error(), error);
  }

  fs::create_hard_link(folder / "kept", folder / "other name");
  for (const char* target : {"kept", "other name"}) {
    auto onto_itself = copy_file_over(folder / "kept", folder / target);
    ASSERT_FALSE(onto_itself.ok()) << target;
    EXPECT_EQ(onto_itself.error(), "File exists (os error 17)");
  }
  EXPECT_EQ(read_file(folder / "kept"), "kept");
}

}  // namespace
}  // namespace qw::platform
