/*
 * Checks, in one table, how the path queries treat each kind of entry. It covers the existence and
 * regular-file tests that follow symlinks, their no_follow counterparts, and open_if_regular_file.
 * That call opens a regular file, also through a link, and reports Nothing or Other for anything
 * else without failing. Rows include a dangling link, a fifo, a path under a file, an empty path
 * and a path with an embedded NUL.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace qw::platform {
namespace {

namespace fs = std::filesystem;
using qw::testing::TempFolder;

TEST(FileKinds, TellLinksFollowedFromTheNameItself) {
  TempFolder folder;
  qw::testing::write_file(folder / "file", "bytes");
  fs::create_directory(folder / "folder");
  fs::create_symlink(folder / "file", folder / "link-to-file");
  fs::create_symlink(folder / "folder", folder / "link-to-folder");
  fs::create_symlink(folder / "gone", folder / "dangling-link");
  // A fifo opened for reading waits for a writer, so open_if_regular_file must report Other
  // without getting stuck here.
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);

  struct Case {
    fs::path path;
    bool exists;
    bool exists_no_follow;
    bool regular;
    bool regular_no_follow;
    PathKind opened;
  };
  // A dangling link exists only when it is not followed. A folder, and a link to one, are Other,
  // never Nothing.
  const Case cases[] = {
      {folder / "file", true, true, true, true, PathKind::RegularFile},
      {folder / "folder", true, true, false, false, PathKind::Other},
      {folder / "link-to-file", true, true, true, false, PathKind::RegularFile},
      {folder / "link-to-folder", true, true, false, false, PathKind::Other},
      {folder / "dangling-link", false, true, false, false, PathKind::Nothing},
      {folder / "fifo", true, true, false, false, PathKind::Other},
      {folder / "missing", false, false, false, false, PathKind::Nothing},
      {folder / "file" / "below-a-file", false, false, false, false, PathKind::Nothing},
      {fs::path(), false, false, false, false, PathKind::Nothing},
      // The system would stop reading at the NUL and find "file".
      {fs::path((folder / "file").string() + std::string("\0tail", 5)), false, false, false, false, PathKind::Nothing},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.path.string());
    // Each of the four queries is checked against its column for every row.
    EXPECT_EQ(platform::something_exists_at(row.path), row.exists);
    EXPECT_EQ(platform::something_exists_at_no_follow(row.path), row.exists_no_follow);
    EXPECT_EQ(platform::is_regular_file(row.path), row.regular);
    EXPECT_EQ(platform::is_regular_file_no_follow(row.path), row.regular_no_follow);
    // One open answers the kind, and a regular file comes open at its first byte.
    auto opened = platform::open_if_regular_file(row.path);
    // Every row opens without an error, missing paths included; the kind carries the answer.
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->kind, row.opened);
    EXPECT_EQ(opened->file.is_open(), row.opened == PathKind::RegularFile);
    if (opened->kind == PathKind::RegularFile) {
      std::string bytes;
      // Reads from the handle's current position, so getting "bytes" in full also shows that it
      // was opened at the start.
      ASSERT_TRUE(read_open_file_chunks(opened->file, [&](std::string_view chunk) { bytes.append(chunk); }).ok());
      EXPECT_EQ(bytes, "bytes");
    }
  }
}

}  // namespace
}  // namespace qw::platform
