/*
 * Checks how ZIP entry names are judged and normalized, and how extract_zip turns an archive into
 * files under an install folder, returning the names it wrote or the first error text. Most tests
 * build the archive through testing::write_zip, call extract_zip with a RecordingSink that
 * captures progress events, then inspect the disk and the events. A few tests write or damage the
 * archive bytes themselves and call extract_zip directly. Together they pin down four behaviours:
 * extraction stops at the first refused or unreadable entry, earlier files stay on disk, later
 * ones are never written, and failure texts come from the system or the ZIP reader.
 */
#include "install/archive_extraction.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>

#include "install/install_test_support.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"
#include "support/temp_folder.hpp"

namespace qw::install {
namespace {
namespace fs = std::filesystem;
using testing::ZipEntry;
using testing::ZipMethod;

// The cases show the rules. Backslash counts as a separator. ".." is allowed while it never climbs
// above the root, so "a/./../.." goes a, ., back to 0, then -1 and is refused. A leading
// separator, a letter drive prefix or an embedded NUL is refused. "..a" and "1:x" are ordinary
// names.
TEST(EntryNameIsEnclosed, FollowsTheWindowsReadingOfTheName) {
  struct Case {
    std::string name;
    bool enclosed;
  };
  const std::vector<Case> cases = {
      {"bin/game.exe", true},
      {"bin\\data\\a.dat", true},
      {"./a.txt", true},
      {"a/../b.txt", true},
      {"a/..", true},
      {"a//b/./c", true},
      {"..a/b", true},
      {"../b.txt", false},
      {"..\\b.txt", false},
      {"a/../../b.txt", false},
      {"/x", false},
      {"\\x", false},
      {"//host/share/x", false},
      {"\\\\host\\share", false},
      {"C:x", false},
      {"C:/x", false},
      {"z:", false},
      {"./../x", false},
      {"a/./../..", false},
      {std::string("a\0b", 3), false},
      {"1:x", true},
  };
  // Streaming the name makes a failing case identify itself.
  for (const auto& c : cases) EXPECT_EQ(entry_name_is_enclosed(c.name), c.enclosed) << c.name;
}

// Separators become '/', empty and "." segments vanish and ".." stays literal. In
// "./x\\\\y/./z.txt" the segments ".", "x", "", "y", ".", "z.txt" reduce to "x/y/z.txt".
TEST(ExtractedFileName, DropsEmptyAndDotSegmentsAndKeepsDotDot) {
  EXPECT_EQ(extracted_file_name("a/../b.txt"), "a/../b.txt");
  EXPECT_EQ(extracted_file_name("./x\\\\y/./z.txt"), "x/y/z.txt");
  EXPECT_EQ(extracted_file_name("plain.txt"), "plain.txt");
}

// The archive and the install folder share one temporary root. The install folder is two levels
// deep and is not created up front, so the tests observe extract_zip creating it.
class ExtractZip : public ::testing::Test {
 protected:
  // Rewrites the archive from the given entries on every call, so one test can extract several
  // archives in turn into the same install folder.
  Result<std::vector<std::string>> extract(const std::vector<ZipEntry>& entries) {
    testing::write_zip(archive_, entries);
    return extract_zip(sink_, archive_, install_);
  }

  testing::TempFolder root_;
  fs::path archive_ = root_ / "package.zip";
  fs::path install_ = root_ / "Games" / "Quenwick";
  testing::RecordingSink sink_;
};

TEST_F(ExtractZip, WritesFilesFoldersAndDecodedNamesAndListsTheWrittenFiles) {
  // Folder entries "bin/" and "empty/" create directories but are not listed. "deep/er" has no
  // folder entry, so its parents must be made for the file. Listed names keep archive order and
  // are returned in their normalized form, with ".." kept.
  auto names = extract({
      {.name = "bin/"},
      {.name = "bin/game.swf", .data = std::string(20000, 'g')},
      {.name = "deep/er/no-folder-entries.txt", .data = "d", .method = ZipMethod::Stored},
      {.name = "\x8E\x99.txt", .data = "cp437", .utf8_flag = false},  // Ä Ö in code page 437
      {.name = "Привет.txt", .data = "utf8"},
      {.name = "data\\x.pak", .data = "x"},
      {.name = "a/../b.txt", .data = "b"},
      {.name = "./c.txt", .data = "c"},
      {.name = "empty/"},
  });
  ASSERT_TRUE(names.ok()) << names.error();
  EXPECT_EQ(*names, (std::vector<std::string>{"bin/game.swf", "deep/er/no-folder-entries.txt", "ÄÖ.txt", "Привет.txt",
                                              "data/x.pak", "a/../b.txt", "c.txt"}));
  EXPECT_EQ(testing::read_file(install_ / "bin" / "game.swf"), std::string(20000, 'g'));
  EXPECT_EQ(testing::read_file(install_ / "deep" / "er" / "no-folder-entries.txt"), "d");
  EXPECT_EQ(testing::read_file(install_ / "ÄÖ.txt"), "cp437");
  EXPECT_EQ(testing::read_file(install_ / "Привет.txt"), "utf8");
  EXPECT_EQ(testing::read_file(install_ / "data" / "x.pak"), "x");
  EXPECT_EQ(testing::read_file(install_ / "b.txt"), "b");
  // On disk "a/../b.txt" resolves to b.txt, so no "a" folder may appear.
  EXPECT_FALSE(fs::exists(install_ / "a"));
  EXPECT_EQ(testing::read_file(install_ / "c.txt"), "c");
  EXPECT_TRUE(fs::is_directory(install_ / "empty"));
}

// The old content is longer than the new, so a write that left its tail behind would show up here.
TEST_F(ExtractZip, OverwritesAnExistingFileWhole) {
  fs::create_directories(install_);
  testing::write_file(install_ / "a.txt", "a much longer previous content");
  auto names = extract({{.name = "a.txt", .data = "new"}});
  ASSERT_TRUE(names.ok()) << names.error();
  EXPECT_EQ(*names, (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(testing::read_file(install_ / "a.txt"), "new");
}

// Nine safe entries precede the unsafe one. This proves earlier files survive, the refused entry
// lands neither inside nor beside the install folder, and the entry after it is never reached.
TEST_F(ExtractZip, UnsafeTenthEntryStopsAfterNineWrittenOnes) {
  std::vector<ZipEntry> entries;
  for (int i = 1; i <= 9; ++i) entries.push_back({.name = "f" + std::to_string(i) + ".txt", .data = "ok"});
  entries.push_back({.name = "../evil.txt", .data = "evil"});
  entries.push_back({.name = "after.txt", .data = "never"});
  auto names = extract(entries);
  ASSERT_FALSE(names.ok());
  EXPECT_EQ(names.error(), "Опасный путь в ZIP: ../evil.txt");
  for (int i = 1; i <= 9; ++i) EXPECT_TRUE(fs::exists(install_ / ("f" + std::to_string(i) + ".txt")));
  EXPECT_FALSE(fs::exists(install_.parent_path() / "evil.txt"));
  EXPECT_FALSE(fs::exists(install_ / "evil.txt"));
  EXPECT_FALSE(fs::exists(install_ / "after.txt"));
}

TEST_F(ExtractZip, UnsafeNamesOfEveryKindAreRefusedWithTheirName) {
  // Each name gets a fresh archive, and the error must carry that exact name through
  // zip_unsafe_path_message.
  for (std::string name : {"/abs.txt", "\\abs.txt", "//host/share/x", "C:x", "a/../../b.txt"}) {
    auto names = extract({{.name = name, .data = "x"}});
    ASSERT_FALSE(names.ok()) << name;
    EXPECT_EQ(names.error(), zip_unsafe_path_message(name));
  }
}

// Entries are Stored so the payload appears verbatim in the archive bytes, which lets the test
// find and flip one byte and trigger the reader's checksum failure.
TEST_F(ExtractZip, DamagedDataFailsWithTheReaderTextAndLeavesTheFileThatStoodThere) {
  const std::string data = "payload-" + std::string(100, 'p');
  testing::write_zip(archive_, {{.name = "good.txt", .data = "g", .method = ZipMethod::Stored},
                                {.name = "bad.txt", .data = data, .method = ZipMethod::Stored},
                                {.name = "later.txt", .data = "l", .method = ZipMethod::Stored}});
  std::string bytes = testing::read_file(archive_);
  auto at = bytes.find("payload-");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'P';
  testing::write_file(archive_, bytes);
  // A file already at the damaged entry's name must survive the failed extraction, and no
  // ".quenwick-tmp" file may be left beside it.
  testing::write_file(install_ / "bad.txt", "the previous version");

  auto names = extract_zip(sink_, archive_, install_);
  ASSERT_FALSE(names.ok());
  EXPECT_EQ(names.error(), "CRC error");
  EXPECT_EQ(testing::read_file(install_ / "good.txt"), "g");
  EXPECT_EQ(testing::read_file(install_ / "bad.txt"), "the previous version");
  EXPECT_FALSE(fs::exists(install_ / "bad.txt.quenwick-tmp"));
  // Extraction ends at the damaged entry, so the entry after it is absent.
  EXPECT_FALSE(fs::exists(install_ / "later.txt"));
}

// A link left at an entry's name is replaced and what it points to keeps its
// bytes, a leftover of an interrupted extraction beside the name included; a
// link to a folder is followed, so game data moved to another disk stays there.
TEST_F(ExtractZip, ALinkToAFileIsReplacedAndALinkToAFolderIsFollowed) {
  testing::TempFolder outside;
  testing::write_file(outside / "mine.txt", "mine");
  testing::write_file(outside / "also-mine.txt", "also mine");
  fs::create_directories(outside / "moved-data");
  fs::create_directories(install_);
  // The three links sit at an entry's name, at the leftover temporary name of another entry, and
  // in place of a folder an entry is written into.
  fs::create_symlink(outside / "mine.txt", install_ / "a.txt");
  fs::create_symlink(outside / "also-mine.txt", install_ / "b.txt.quenwick-tmp");
  fs::create_symlink(outside / "moved-data", install_ / "data");

  auto names = extract({{.name = "a.txt", .data = "new a"},
                        {.name = "b.txt", .data = "new b"},
                        {.name = "data/x.pak", .data = "new x"}});
  ASSERT_TRUE(names.ok()) << names.error();
  EXPECT_EQ(testing::read_file(outside / "mine.txt"), "mine");
  EXPECT_EQ(testing::read_file(outside / "also-mine.txt"), "also mine");
  EXPECT_FALSE(fs::is_symlink(install_ / "a.txt"));
  EXPECT_EQ(testing::read_file(install_ / "a.txt"), "new a");
  EXPECT_EQ(testing::read_file(install_ / "b.txt"), "new b");
  // symlink_status inspects the link itself, so this also fails if a dangling link was left
  // behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(install_ / "b.txt.quenwick-tmp")));
  EXPECT_TRUE(fs::is_symlink(install_ / "data"));
  EXPECT_EQ(testing::read_file(outside / "moved-data" / "x.pak"), "new x");
}

TEST_F(ExtractZip, EncryptedEntryFailsWithTheReaderTextBeforeItsNameIsLookedAt) {
  // "../secret.txt" fails with the same reader text, which shows the encryption error is raised
  // before the name is checked.
  for (std::string name : {"secret.txt", "../secret.txt"}) {
    auto names = extract({{.name = name, .data = "hidden", .password = "pw"}});
    ASSERT_FALSE(names.ok()) << name;
    EXPECT_EQ(names.error(), "No password provided") << name;
  }
  // No progress event is sent before the failure.
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(ExtractZip, Bzip2EntryIsRefusedAlthoughTheReaderCouldReadIt) {
  testing::write_zip(archive_, {{.name = "packed.txt", .data = std::string(50000, 'z'), .method = ZipMethod::Bzip2}});
  // Confirms the helper really stored bzip2, so the refusal below is tested against that method.
  ASSERT_EQ(testing::zip_entry_method(archive_, 0), ZIP_CM_BZIP2);
  auto names = extract_zip(sink_, archive_, install_);
  ASSERT_FALSE(names.ok());
  EXPECT_EQ(names.error(), "Compression method not supported");
  EXPECT_FALSE(fs::exists(install_ / "packed.txt"));
}

TEST_F(ExtractZip, ExecuteBitsOfUnixEntriesAreKeptWithoutSpecialBits) {
  // 0104755 is a regular file with the setuid bit and mode 755; 0100650 grants execute to the
  // group only; plain.txt carries no Unix mode at all.
  auto names = extract({{.name = "game", .data = "#!", .unix_mode = 0104755},
                        {.name = "group-only", .data = "#!", .unix_mode = 0100650},
                        {.name = "data.bin", .data = "d", .unix_mode = 0100644},
                        {.name = "plain.txt", .data = "p"}});
  ASSERT_TRUE(names.ok()) << names.error();
  auto mode = [&](const char* name) {
    struct stat info {};
    EXPECT_EQ(::stat((install_ / name).c_str(), &info), 0);
    // Masking with 07777 drops the file-type bits from st_mode.
    return info.st_mode & 07777;
  };
  // The 07111 mask keeps the special bits and the three execute bits. 0111 means every execute bit
  // survived while setuid was cleared.
  EXPECT_EQ(mode("game") & 07111, 0111u);
  EXPECT_EQ(mode("group-only") & 07111, 0010u);
  EXPECT_EQ(mode("data.bin") & 07111, 0u);
  EXPECT_EQ(mode("plain.txt") & 07111, 0u);
}

TEST_F(ExtractZip, UnwritableFileAndFolderInAFilePlaceFailWithTheSystemText) {
  // A folder stands where the second entry's file must go. The first entry is still written before
  // the failure.
  fs::create_directories(install_ / "folder.txt");
  auto names = extract({{.name = "first.txt", .data = "1"}, {.name = "folder.txt", .data = "x"}});
  ASSERT_FALSE(names.ok());
  EXPECT_EQ(names.error(), platform::system_error_text(EISDIR));
  EXPECT_TRUE(fs::exists(install_ / "first.txt"));

  testing::write_file(install_ / "locked.txt", "old");
  auto locked = platform::run_and_capture("chattr", {"+i", (install_ / "locked.txt").string()});
  // chattr +i needs privilege and file system support, so the second half is skipped where it
  // cannot run.
  if (!locked || locked->exit_code != 0) GTEST_SKIP() << "this file system cannot make a file immutable (chattr +i)";
  auto refused = extract({{.name = "locked.txt", .data = "new"}});
  // The immutable flag is cleared before any assertion can abort the test, so the temporary folder
  // can still be deleted.
  platform::run_and_capture("chattr", {"-i", (install_ / "locked.txt").string()}).ok();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), platform::system_error_text(EPERM));
  EXPECT_EQ(testing::read_file(install_ / "locked.txt"), "old");
}

TEST_F(ExtractZip, EmptyArchiveCreatesTheFolderAndSendsNothing) {
  // libzip's writer leaves no file for no entries: the end record alone is an empty archive.
  testing::write_file(archive_, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  // Even with no entries the install folder is created, and no progress event is sent.
  auto names = extract_zip(sink_, archive_, install_);
  ASSERT_TRUE(names.ok()) << names.error();
  EXPECT_TRUE(names->empty());
  EXPECT_TRUE(fs::is_directory(install_));
  EXPECT_TRUE(sink_.events().empty());
}

// 120 entries make progress due at indexes 0, 50, 100 and 119, which gives four events.
TEST_F(ExtractZip, ProgressEveryFiftyEntriesAndAtTheLast) {
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 120; ++i) entries.push_back({.name = "f" + std::to_string(i), .data = "x"});
  auto names = extract(entries);
  ASSERT_TRUE(names.ok()) << names.error();
  EXPECT_EQ(sink_.percents(), (std::vector<int>{86, 88, 91, 93}));
  for (const auto& event : sink_.events()) {
    EXPECT_EQ(event.phase, "extract");
    EXPECT_EQ(event.message, "Распаковываем файлы клиента");
  }
}

// The due indexes 0 and 51 are folders, so the single event comes from the file at index 50.
TEST_F(ExtractZip, DirectoryEntriesSendNoProgressEvenAtDueIndexes) {
  std::vector<ZipEntry> entries = {{.name = "first/"}};
  for (int i = 1; i < 51; ++i) entries.push_back({.name = "first/f" + std::to_string(i), .data = "x"});
  entries.push_back({.name = "last/"});
  auto names = extract(entries);  // 52 entries: index 0 and 51 are folders, 50 is a file
  ASSERT_TRUE(names.ok()) << names.error();
  EXPECT_EQ(sink_.percents(), (std::vector<int>{92}));
}

TEST_F(ExtractZip, ArchiveThatCannotBeReadFailsWithTheSystemOrReaderText) {
  auto missing = extract_zip(sink_, root_ / "missing.zip", install_);
  ASSERT_FALSE(missing.ok());
  // A missing archive yields the system's text for ENOENT, while bytes that are not a ZIP yield
  // the reader's own text.
  EXPECT_EQ(missing.error(), platform::system_error_text(ENOENT));

  testing::write_file(archive_, "this is no archive");
  auto garbage = extract_zip(sink_, archive_, install_);
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error(), "Not a zip archive");
  // Neither failed open created the install folder.
  EXPECT_FALSE(fs::exists(install_));
}

TEST_F(ExtractZip, FailedProgressEventEndsTheExtraction) {
  sink_.fail_with("window closed");
  // The sink's failure text becomes the result, and the second entry is never written.
  auto names = extract({{.name = "a.txt", .data = "a"}, {.name = "b.txt", .data = "b"}});
  ASSERT_FALSE(names.ok());
  EXPECT_EQ(names.error(), "window closed");
  EXPECT_FALSE(fs::exists(install_ / "b.txt"));
}

}  // namespace
}  // namespace qw::install
