/*
 * Tests the helpers that write files. copy_file_over and replace_file_atomically put a whole new
 * file at a name. copy_file_into also hands each copied chunk to a callback. copy_file_in_place
 * writes into the file already at the name. Cases cover sources that span several read chunks,
 * executable bits, symlinks at the target or at a chosen temporary name, copying a file onto
 * itself, a write size limit and a full disk. Each failure must carry the system's error text and
 * leave the previous target whole, with no leftover file beside it.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "support/file_size_limit.hpp"
#include "support/forked_call.hpp"
#include "support/private_mounts.hpp"
#include "support/temp_folder.hpp"

namespace qw::platform {
namespace {

namespace fs = std::filesystem;
using qw::testing::read_file;
using qw::testing::TempFolder;
using qw::testing::write_file;

// Appends "0,1,2,…" until the text passes three read chunks plus 17 bytes. A copy then needs at
// least four reads, and the last read is partial.
std::string several_chunks() {
  std::string bytes;
  // The loop stops on the first number that takes the size past 3 * kReadChunkBytes + 17, so the
  // text ends on a comma.
  for (std::size_t i = 0; bytes.size() < 3 * kReadChunkBytes + 17; ++i) bytes += std::to_string(i) + ",";
  return bytes;
}

TEST(CopyFileOver, ReplacesALongerTargetAndKeepsAProgramRunnable) {
  TempFolder folder;
  const std::string bytes = several_chunks();
  write_file(folder / "program", bytes);
  // Adds execute bits to the source, so the test can check that the copy keeps them.
  fs::permissions(folder / "program", fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add);
  // The target starts twice as long as the source, so a copy that did not truncate would leave a
  // tail behind.
  write_file(folder / "copy", bytes + bytes);

  ASSERT_TRUE(copy_file_over(folder / "program", folder / "copy").ok());
  // The long strings are compared with == inside EXPECT_TRUE, so a failure does not print them in
  // full.
  EXPECT_TRUE(read_file(folder / "copy") == bytes);
  auto mode = fs::status(folder / "copy").permissions();
  EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none);
  EXPECT_NE(mode & fs::perms::group_exec, fs::perms::none);

  // A target that does not exist yet is created with the same bytes.
  ASSERT_TRUE(copy_file_over(folder / "program", folder / "new").ok());
  EXPECT_TRUE(read_file(folder / "new") == bytes);
}

TEST(CopyFileOver, ACopyIntoAPartialFileShowsExactlyTheCopiedBytes) {
  TempFolder folder;
  const std::string bytes = several_chunks();
  write_file(folder / "source", bytes);
  // There are three targets: one longer than the source, one a single byte long, and one absent.
  for (const char* target : {"longer", "shorter", "new"}) {
    SCOPED_TRACE(target);
    if (std::string(target) == "longer") write_file(folder / target, bytes + bytes);
    if (std::string(target) == "shorter") write_file(folder / target, "x");
    std::string read_back;
    // The callback sees each chunk as it is copied, in order.
    auto copy =
        copy_file_into(folder / "source", folder / target, [&](std::string_view chunk) { read_back.append(chunk); });
    ASSERT_TRUE(copy.ok()) << copy.error();
    // The chunks joined equal the source, and the target holds exactly those bytes, with nothing
    // left from its old length.
    EXPECT_TRUE(read_back == bytes);
    EXPECT_TRUE(read_file(folder / target) == bytes);
  }
  // Copying a file into itself is refused with EEXIST's text.
  auto onto_itself = copy_file_into(folder / "source", folder / "source", {});
  ASSERT_FALSE(onto_itself.ok());
  EXPECT_EQ(onto_itself.error(), "File exists (os error 17)");
  // The refused copy onto itself leaves the source's bytes intact.
  EXPECT_TRUE(read_file(folder / "source") == bytes);
}

TEST(CopyFileOver, ACopyCutShortFailsWithTheSystemsTextOfTheWrite) {
  TempFolder folder;
  write_file(folder / "big", several_chunks());
  Status copied = success();
  {
    // With the limit a little over one read chunk, the copy fails partway through its writes.
    qw::testing::FileSizeLimit limit(kReadChunkBytes + 100);
    copied = copy_file_over(folder / "big", folder / "copy");
  }
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), "File too large (os error 27)");
  // Only the source remains in the folder: neither a partial target nor a temporary file was left.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1) << "a part was left";
}

TEST(CopyFileOver, AMissingSourceAFolderOrTheSourceItselfAsTargetTouchNothing) {
  TempFolder folder;
  write_file(folder / "kept", "kept");
  fs::create_directory(folder / "folder");
  // An absent source and a folder used as a source are each refused with the system's text.
  const std::pair<const char*, const char*> refused[] = {{"absent", "No such file or directory (os error 2)"},
                                                         {"folder", "Is a directory (os error 21)"}};
  for (const auto& [source, error] : refused) {
    auto copied = copy_file_over(folder / source, folder / "kept");
    ASSERT_FALSE(copied.ok()) << source;
    EXPECT_EQ(copied.error(), error);
  }

  // A hard link gives the same file a second name. Refusing a copy onto it therefore has to go by
  // the file's identity, not by its name.
  fs::create_hard_link(folder / "kept", folder / "other name");
  for (const char* target : {"kept", "other name"}) {
    auto onto_itself = copy_file_over(folder / "kept", folder / target);
    ASSERT_FALSE(onto_itself.ok()) << target;
    EXPECT_EQ(onto_itself.error(), "File exists (os error 17)");
  }
  // None of the refused calls changed the target.
  EXPECT_EQ(read_file(folder / "kept"), "kept");
}

// The writes that replace a whole file, each with the new file's name of its
// own making and at a given name; the bytes written are the source's.
struct ReplacingWrite {
  // The label shown by SCOPED_TRACE for this writer.
  const char* what;
  // Writes the source's bytes at the target, either by reading them first or by copying the file.
  std::function<Status(const fs::path& source, const fs::path& target)> write;
};

// Four writers are built once and shared by both tests: bytes at a name of the helper's choosing,
// bytes through target.tmp, a plain copy, and a durable copy through target.tmp.
const std::vector<ReplacingWrite>& replacing_writes() {
  static const std::vector<ReplacingWrite> writes = {
      {"bytes", [](const fs::path& source,
                   const fs::path& target) { return replace_file_atomically(target, read_file(source)); }},
      {"bytes at a given name",
       [](const fs::path& source, const fs::path& target) {
         // target.tmp is the name where the link test plants a symlink to an outside file.
         return replace_file_atomically(target, read_file(source), target.string() + ".tmp");
       }},
      {"copy", [](const fs::path& source, const fs::path& target) { return copy_file_over(source, target); }},
      {"durable copy at a given name",
       [](const fs::path& source, const fs::path& target) {
         // Uses the options struct with designated initializers to set the temporary name and to
         // ask for a durable copy.
         return copy_file_over(source, target, {.temporary = target.string() + ".tmp", .durable = true});
       }},
  };
  return writes;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Sorted, so the joined list can be compared with a fixed string whatever order the directory
  // gives.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplacingWrites, ALinkAtTheNameIsReplacedAndWhatItPointsToKeepsItsBytes) {
  for (const auto& write : replacing_writes()) {
    SCOPED_TRACE(write.what);
    TempFolder outside;
    TempFolder folder;
    write_file(outside / "mine.txt", "mine");
    write_file(outside / "also-mine.txt", "also mine");
    write_file(folder / "source", "new");
    // The target name is a symlink to a file outside the folder. The write must replace the link
    // itself and never write through it.
    fs::create_symlink(outside / "mine.txt", folder / "target");
    // A link left where an interrupted write of a given name had its new file.
    fs::create_symlink(outside / "also-mine.txt", folder / "target.tmp");

    // Every writer must succeed even though links sit at both the target and the temporary name.
    ASSERT_TRUE(write.write(folder / "source", folder / "target").ok());
    EXPECT_FALSE(fs::is_symlink(folder / "target"));
    EXPECT_EQ(read_file(folder / "target"), "new");
    EXPECT_EQ(read_file(outside / "mine.txt"), "mine");
    EXPECT_EQ(read_file(outside / "also-mine.txt"), "also mine");
  }
}

// A copy or a write that does not fit: the previous file stays whole and no
// part of the new one is left beside it.
TEST(ReplacingWrites, AFullDiskLeavesThePreviousFileAndNothingOfTheNewOne) {
  // The small disk is mounted in a child that has a mount namespace of its own. Where the system
  // refuses such a namespace, the test is skipped.
  if (auto refused = qw::testing::own_mount_namespace_refusal()) {
    GTEST_SKIP() << "needs a mount namespace of its own for a small disk: " << *refused;
  }
  TempFolder scratch;
  // The 256 KiB source cannot fit on the 1 MiB disk once that disk is full.
  write_file(scratch / "source", std::string(256 * 1024, 's'));
  for (const auto& write : replacing_writes()) {
    SCOPED_TRACE(write.what);
    // Each writer runs in a child process. The child returns one string holding the outcome, the
    // target's bytes and the names on the disk.
    auto report = qw::testing::run_in_child(
        [&] {
          const fs::path disk = scratch / "disk";
          // The 1 MiB disk is mounted at scratch/disk inside the child only. A setup failure is
          // returned as the report and fails the comparison below.
          if (auto mounted = qw::testing::mount_small_disk(disk, 1024 * 1024); !mounted) return mounted.error();
          write_file(disk / "target", "previous");
          // The disk is filled with zero bytes left free, after the previous target was written.
          if (auto filled = qw::testing::fill_disk_leaving(disk / "filler", 0); !filled) return filled.error();
          Status written = write.write(scratch / "source", disk / "target");
          std::string names;
          for (const auto& name : names_in(disk)) names += name + " ";
          // A success would begin with "done". The expected report instead has ENOSPC's text, the
          // untouched bytes "previous", and only filler and target on the disk.
          return (written ? std::string("done") : written.error()) + " | " + read_file(disk / "target") + " | " + names;
        },
        {.own_mount_namespace = true});
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(*report, "No space left on device (os error 28) | previous | filler target ");
  }
}

// copy_file_in_place writes into the existing file, creates a file at an absent name, and refuses
// a symlink at the name.
TEST(CopyFileInPlace, WritesIntoTheFileAtTheNameAndRefusesALinkThere) {
  TempFolder folder;
  write_file(folder / "source", "new");
  write_file(folder / "file", "older and longer");
  fs::create_hard_link(folder / "file", folder / "second name");
  ASSERT_TRUE(copy_file_in_place(folder / "source", folder / "file").ok());
  // Through the second hard-link name, the new bytes show only if the copy wrote into the same
  // file instead of replacing it. The shorter source also shows that the file was truncated.
  EXPECT_EQ(read_file(folder / "second name"), "new") << "not written in place";

  // An absent name is created and filled.
  ASSERT_TRUE(copy_file_in_place(folder / "source", folder / "absent").ok());
  EXPECT_EQ(read_file(folder / "absent"), "new");

  TempFolder outside;
  write_file(outside / "mine.txt", "mine");
  fs::create_symlink(outside / "mine.txt", folder / "link");
  auto through_link = copy_file_in_place(folder / "source", folder / "link");
  ASSERT_FALSE(through_link.ok());
  // A symlink at the name is refused with ELOOP's text. The outside file keeps its bytes and the
  // link stays where it was.
  EXPECT_EQ(through_link.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_file(outside / "mine.txt"), "mine");
  EXPECT_TRUE(fs::is_symlink(folder / "link"));
}

}  // namespace
}  // namespace qw::platform
