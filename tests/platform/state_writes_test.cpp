#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_folder.hpp"

namespace qw::platform {
namespace {

namespace fs = std::filesystem;
using qw::testing::FileSizeLimit;
using qw::testing::read_file;
using qw::testing::TempFolder;
using qw::testing::write_file;

size_t entries_in(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ReplaceFileAtomically, CreatesThenReplacesWithoutLeavingOtherFiles) {
  TempFolder folder;
  auto path = folder / "state.json";
  ASSERT_TRUE(replace_file_atomically(path, "first").ok());
  EXPECT_EQ(read_file(path), "first");
  ASSERT_TRUE(replace_file_atomically(path, "").ok());
  EXPECT_EQ(read_file(path), "");
  ASSERT_TRUE(replace_file_atomically(path, std::string(200000, 'x')).ok());
  EXPECT_EQ(read_file(path).size(), 200000u);
  EXPECT_EQ(entries_in(folder.path()), 1u);
}

TEST(ReplaceFileAtomically, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
  TempFolder folder;
  auto path = folder / "installed.json";
  write_file(path, "old content");
  Status written = success();
  {
    FileSizeLimit limit(4096);
    written = replace_file_atomically(path, std::string(100000, 'n'));
  }
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "File too large (os error 27)");
  EXPECT_EQ(read_file(path), "old content");
  EXPECT_EQ(entries_in(folder.path()), 1u);  // the partial new file is gone
}

TEST(ReplaceFileAtomically, FailsWithTheSystemTextWhenTheFolderIsMissingOrTheTargetIsAFolder) {
  TempFolder folder;
  auto missing = replace_file_atomically(folder / "absent" / "a.json", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  fs::create_directory(folder / "taken");
  write_file(folder / "taken" / "inside", "kept");
  auto over_folder = replace_file_atomically(folder / "taken", "x");
  ASSERT_FALSE(over_folder.ok());
  EXPECT_EQ(over_folder.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(folder / "taken" / "inside"), "kept");
  EXPECT_EQ(entries_in(folder.path()), 1u);
}

TEST(CreateFolders, MakesAllParentsAndReportsAFileInTheWay) {
  TempFolder folder;
  EXPECT_TRUE(create_folders(folder / "a" / "b" / "c").ok());
  EXPECT_TRUE(fs::is_directory(folder / "a" / "b" / "c"));
  EXPECT_TRUE(create_folders(folder / "a" / "b").ok());
  EXPECT_TRUE(create_folders({}).ok());

  write_file(folder / "file", "");
  auto blocked = create_folders(folder / "file" / "sub");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

TEST(SomethingExistsAt, FollowsLinksAndTakesANulForNothing) {
  TempFolder folder;
  write_file(folder / "file", "");
  fs::create_directory(folder / "dir");
  fs::create_symlink(folder / "gone", folder / "dangling");
  EXPECT_TRUE(something_exists_at(folder / "file"));
  EXPECT_TRUE(something_exists_at(folder / "dir"));
  EXPECT_FALSE(something_exists_at(folder / "dangling"));
  EXPECT_FALSE(something_exists_at(folder / "missing"));
  // The system would read the name only up to the NUL, and find the file.
  EXPECT_FALSE(something_exists_at((folder / "file").string() + std::string("\0x", 2)));
}

TEST(SmallFileWrites, AppendAndReplaceCreateTheFileAndRemovalSparesFolders) {
  TempFolder folder;
  ASSERT_TRUE(append_to_file(folder / "log", "a\n").ok());
  ASSERT_TRUE(append_to_file(folder / "log", "b\n").ok());
  EXPECT_EQ(read_file(folder / "log"), "a\nb\n");
  ASSERT_TRUE(replace_file_atomically(folder / "log", "c").ok());
  EXPECT_EQ(read_file(folder / "log"), "c");

  EXPECT_TRUE(remove_file(folder / "log").ok());
  EXPECT_FALSE(fs::exists(folder / "log"));
  fs::create_directory(folder / "dir");
  EXPECT_FALSE(remove_file(folder / "dir").ok());
  EXPECT_TRUE(fs::is_directory(folder / "dir"));
  EXPECT_EQ(append_to_file(folder / "none" / "log", "x").error(), "No such file or directory (os error 2)");
}

TEST(CreateFolders, RefusesAPathWithANul) {
  TempFolder folder;
  auto refused = create_folders((folder / "a").string() + std::string("\0b", 2));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "folder path contains a NUL character");
  EXPECT_EQ(entries_in(folder.path()), 0u);
}

}  // namespace
}  // namespace qw::platform
