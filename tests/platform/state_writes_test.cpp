/*
 * Tests the file helpers used to write program state, each in a fresh TempFolder, with entries_in
 * counting what a call leaves behind. The atomic replacement must leave only its target after
 * success and after failure, and the old content stays whole when a write fails part way. The
 * other tests pin down several behaviours: removal, folder creation, rename and existence checks
 * report the system error texts, and a name holding a NUL is refused. Links are acted on as names
 * and never followed into what they point at.
 */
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
  // Counts the direct entries without descending; the iterator never yields the dot and dot-dot
  // entries.
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ReplaceFileAtomically, CreatesThenReplacesWithoutLeavingOtherFiles) {
  TempFolder folder;
  auto path = folder / "state.json";
  ASSERT_TRUE(replace_file_atomically(path, "first").ok());
  EXPECT_EQ(read_file(path), "first");
  // An empty write still replaces, giving an empty file rather than keeping the previous text.
  ASSERT_TRUE(replace_file_atomically(path, "").ok());
  EXPECT_EQ(read_file(path), "");
  ASSERT_TRUE(replace_file_atomically(path, std::string(200000, 'x')).ok());
  EXPECT_EQ(read_file(path).size(), 200000u);
  // After three replacements only state.json remains, so none of the writes left a temporary file
  // beside it.
  EXPECT_EQ(entries_in(folder.path()), 1u);
}

TEST(ReplaceFileAtomically, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
  TempFolder folder;
  auto path = folder / "installed.json";
  write_file(path, "old content");
  Status written = success();
  {
    // The limit, scoped to this block, makes the 100000-byte write fail with the File too large
    // text; leaving the block lifts it before the checks read files back.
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
  // The missing parent folder is not created, so the write fails with the ENOENT text.
  auto missing = replace_file_atomically(folder / "absent" / "a.json", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  fs::create_directory(folder / "taken");
  write_file(folder / "taken" / "inside", "kept");
  // Writing over a folder fails, the folder's own file stays untouched, and the folder remains the
  // only entry, so no temporary file is left beside it.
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
  // An empty path is accepted as success.
  EXPECT_TRUE(create_folders({}).ok());

  write_file(folder / "file", "");
  // A regular file where a parent folder is needed gives the ENOTDIR text.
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
  // A link whose target is gone counts as nothing, because the check follows the link.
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
  // The atomic replacement also takes over a file that appends created, dropping both appended
  // lines.
  ASSERT_TRUE(replace_file_atomically(folder / "log", "c").ok());
  EXPECT_EQ(read_file(folder / "log"), "c");

  EXPECT_TRUE(remove_file(folder / "log").ok());
  EXPECT_FALSE(fs::exists(folder / "log"));
  fs::create_directory(folder / "dir");
  // remove_file refuses a folder, even an empty one, and leaves it in place.
  EXPECT_FALSE(remove_file(folder / "dir").ok());
  EXPECT_TRUE(fs::is_directory(folder / "dir"));
  EXPECT_EQ(append_to_file(folder / "none" / "log", "x").error(), "No such file or directory (os error 2)");
}

TEST(CreateFolders, RefusesAPathWithANul) {
  TempFolder folder;
  auto refused = create_folders((folder / "a").string() + std::string("\0b", 2));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "folder path contains a NUL character");
  // No entries at all shows that neither the full name nor the part before the NUL was created.
  EXPECT_EQ(entries_in(folder.path()), 0u);
}

TEST(Removals, TakeTheNameItselfAndNeverWhatALinkPointsTo) {
  TempFolder outside;
  write_file(outside / "keep.txt", "the user's");
  TempFolder folder;
  write_file(folder / "file", "x");
  fs::create_directory(folder / "empty");
  write_file(folder / "full" / "x", "x");
  fs::create_symlink(outside / "keep.txt", folder / "link-to-file");
  fs::create_symlink(outside.path(), folder / "link-to-folder");
  struct Case {
    const char* name;
    const char* error;  // null: removed, or already gone
  };
  // Links are removed as names, so both links vanish while their targets in outside remain; a
  // missing name counts as done, and only the non-empty folder fails.
  const Case cases[] = {
      {"file", nullptr},         {"empty", nullptr},          {"full", "Directory not empty (os error 39)"},
      {"link-to-file", nullptr}, {"link-to-folder", nullptr}, {"missing", nullptr},
  };
  for (const auto& c : cases) {
    Status removed = remove_file_or_empty_folder(folder / c.name);
    if (c.error) {
      ASSERT_FALSE(removed.ok()) << c.name;
      EXPECT_EQ(removed.error(), c.error);
      EXPECT_TRUE(fs::exists(folder / c.name)) << c.name;
    } else {
      EXPECT_TRUE(removed.ok()) << c.name << ": " << removed.error();
      EXPECT_FALSE(something_exists_at_no_follow(folder / c.name)) << c.name;
    }
  }

  // Two links inside full point outside; removing the tree must delete them as links, so keep.txt
  // still holds its text afterwards.
  fs::create_symlink(outside.path(), folder / "full" / "link-to-folder");
  fs::create_symlink(outside / "keep.txt", folder / "full" / "link-to-file");
  EXPECT_TRUE(remove_folder_tree(folder / "full").ok());
  EXPECT_FALSE(fs::exists(folder / "full"));
  EXPECT_EQ(read_file(outside / "keep.txt"), "the user's");
}

TEST(RenameReplacing, PutsTheFileInPlaceOfTheOldOneOrFailsWithTheSystemText) {
  TempFolder folder;
  write_file(folder / "new", "new");
  write_file(folder / "old", "old");
  ASSERT_TRUE(rename_replacing(folder / "new", folder / "old").ok());
  EXPECT_EQ(read_file(folder / "old"), "new");
  EXPECT_FALSE(fs::exists(folder / "new"));
  // The first rename consumed the source, so a second rename fails with the ENOENT text.
  EXPECT_EQ(rename_replacing(folder / "new", folder / "old").error(), "No such file or directory (os error 2)");
  write_file(folder / "full" / "x", "x");
  // Renaming a file over a non-empty folder fails with the EISDIR text, and the source keeps its
  // content.
  EXPECT_EQ(rename_replacing(folder / "old", folder / "full").error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(folder / "old"), "new");
}

TEST(RegularFileSize, IsTheSizeOfARegularFileOnlyAndTheFolderTestTakesTheNameItself) {
  TempFolder folder;
  write_file(folder / "file", "12345");
  fs::create_directory(folder / "folder");
  fs::create_symlink(folder / "file", folder / "link-to-file");
  fs::create_symlink(folder / "folder", folder / "link-to-folder");
  EXPECT_EQ(regular_file_size(folder / "file"), 5u);
  // The size follows a link to a regular file, giving 5 for the five bytes written, while a folder
  // or a missing name gives no size.
  EXPECT_EQ(regular_file_size(folder / "link-to-file"), 5u);
  EXPECT_EQ(regular_file_size(folder / "folder"), std::nullopt);
  EXPECT_EQ(regular_file_size(folder / "missing"), std::nullopt);
  EXPECT_TRUE(is_folder_no_follow(folder / "folder"));
  // is_folder_no_follow looks at the link itself, so a link to a folder is not a folder.
  EXPECT_FALSE(is_folder_no_follow(folder / "link-to-folder"));
  EXPECT_FALSE(is_folder_no_follow(folder / "file"));
}

}  // namespace
}  // namespace qw::platform
