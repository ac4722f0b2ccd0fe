/*
 * Exercises resolve_entry_point and verify_installed_files against a temporary install folder,
 * with a sink recording progress events. An entry point present on disk is returned directly;
 * otherwise it is looked up by name in the given file list. Verification hashes the listed files
 * into a map keyed by name and reports progress in the verify phase.
 */
#include "install/installed_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "install/install_test_support.hpp"
#include "state/sha256.hpp"
#include "support/temp_folder.hpp"

namespace qw::install {
namespace {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class InstalledFiles : public ::testing::Test {
 protected:
  // Creates the parent folders first so nested names such as bin/Game.exe can be written; the
  // default content is one byte.
  void put(const std::string& name, const std::string& bytes = "x") {
    fs::create_directories((install_ / name).parent_path());
    testing::write_file(install_ / name, bytes);
  }
  testing::TempFolder install_;
  testing::RecordingSink sink_;
};

TEST_F(InstalledFiles, EntryPointOnDiskIsReturnedWithForwardSlashes) {
  put("bin/Game.exe");
  // The manifest name uses a backslash, yet the result uses forward slashes, and the file list can
  // be empty because the file is on disk.
  auto entry = resolve_entry_point(install_.path(), "bin\\Game.exe", {});
  ASSERT_TRUE(entry.ok()) << entry.error();
  EXPECT_EQ(*entry, "bin/Game.exe");
}

TEST_F(InstalledFiles, MissingEntryPointIsLookedUpByNameShallowestFirstThenInListOrder) {
  fs::create_directories(install_ / "Game.exe");  // a folder does not count as the file
  struct Case {
    Names files;
    std::string expected;
  };
  // Case one prefers the shallower match over list order, case two falls back to list order at
  // equal depth, and case three shows that the trailing-slash name is not chosen over a deeper
  // file.
  const std::vector<Case> cases = {
      {{"data/x/GAME.EXE", "data/game.exe"}, "data/game.exe"},
      {{"data/a/Game.exe", "data/b/game.exe"}, "data/a/Game.exe"},
      {{"other.exe", "deep/er/game.EXE", "top/game.exe/"}, "deep/er/game.EXE"},
  };
  for (const auto& c : cases) {
    auto entry = resolve_entry_point(install_.path(), "Game.exe", c.files);
    ASSERT_TRUE(entry.ok()) << entry.error();
    EXPECT_EQ(*entry, c.expected);
  }
}

TEST_F(InstalledFiles, EntryPointFailures) {
  // Matching ignores case for the Latin names above but not for these Cyrillic capitals, so the
  // lookup fails.
  auto not_folded = resolve_entry_point(install_.path(), "Игра.exe", {"ИГРА.exe"});
  ASSERT_FALSE(not_folded.ok());
  EXPECT_EQ(not_folded.error(), "После распаковки не найден файл запуска: Игра.exe. Проверьте entryPoint в manifest.");
  auto empty_list = resolve_entry_point(install_.path(), "bin/Game.exe", {});
  ASSERT_FALSE(empty_list.ok());
  EXPECT_EQ(empty_list.error(),
            "После распаковки не найден файл запуска: bin/Game.exe. Проверьте entryPoint в manifest.");
  // Names that are empty or that resolve to the install folder itself are rejected with a
  // different message, even though the list is not empty.
  for (std::string bad : {"", ".", "a/..", "./"}) {
    auto entry = resolve_entry_point(install_.path(), bad, {"a"});
    ASSERT_FALSE(entry.ok()) << bad;
    EXPECT_EQ(entry.error(), "В manifest неверный файл запуска: " + bad);
  }
}

TEST_F(InstalledFiles, VerificationHashesEveryListedFileWithProgressEveryHundred) {
  Names files;
  for (int i = 0; i < 250; ++i) {
    files.push_back("d/f" + std::to_string(i));
    // Each file holds its own index, so every hash differs and the hash of f7 can be checked
    // against that of "7".
    put(files.back(), std::to_string(i));
  }
  auto hashes = verify_installed_files(sink_, install_.path(), files);
  ASSERT_TRUE(hashes.ok()) << hashes.error();
  EXPECT_EQ(hashes->size(), 250u);
  EXPECT_EQ(hashes->at("d/f7"), state::sha256_hex("7"));
  // Events fall due at indexes 0, 100, 200 and at the last index, 249, which gives four percents.
  EXPECT_EQ(sink_.percents(), (std::vector<int>{94, 96, 98, 99}));
  for (const auto& event : sink_.events()) {
    EXPECT_EQ(event.phase, "verify");
    EXPECT_EQ(event.message, "Проверяем файлы клиента");
  }
}

TEST_F(InstalledFiles, VerificationPassesOverLauncherAndClimbingNamesAndKeepsDuplicatesOnce) {
  put("a.txt", "a");
  auto hashes = verify_installed_files(sink_, install_.path(),
                                       {".quenwick/state.json", "x/../a.txt", "a.txt", "a.txt", "../outside"});
  ASSERT_TRUE(hashes.ok()) << hashes.error();
  // Only a.txt keys the map: the launcher's state file, the names that climb with .., and the
  // repeated a.txt add nothing more.
  EXPECT_EQ(*hashes, (std::unordered_map<std::string, std::string>{{"a.txt", state::sha256_hex("a")}}));
  // Due at indexes 0 and 4, both passed over: no event.
  EXPECT_TRUE(sink_.events().empty());

  // An empty list succeeds with an empty map.
  auto empty = verify_installed_files(sink_, install_.path(), {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST_F(InstalledFiles, VerificationFailsAtAMissingFileOrAFolder) {
  put("a.txt");
  fs::create_directories(install_ / "folder");
  // a.txt is valid, so the failure names only the second entry, whether it is absent or a folder.
  for (std::string name : {"missing.txt", "folder"}) {
    auto hashes = verify_installed_files(sink_, install_.path(), {"a.txt", name});
    ASSERT_FALSE(hashes.ok());
    EXPECT_EQ(hashes.error(), "После установки отсутствует файл: " + name);
  }
}

// The files are hashed side by side; the failure is still that of the first
// failing name in list order, with the progress of the names before it sent.
TEST_F(InstalledFiles, InALongListTheFirstFailingNameInListOrderEndsTheVerification) {
  Names files;
  for (int i = 0; i < 400; ++i) {
    files.push_back("d/f" + std::to_string(i));
    // f150 is absent and f300 is a folder. Only the failure at f150 is reported, and before it
    // events fall due only at indexes 0 and 100.
    if (i != 150 && i != 300) put(files.back(), std::to_string(i));
  }
  fs::create_directories(install_ / "d" / "f300");
  auto hashes = verify_installed_files(sink_, install_.path(), files);
  ASSERT_FALSE(hashes.ok());
  EXPECT_EQ(hashes.error(), "После установки отсутствует файл: d/f150");
  EXPECT_EQ(sink_.percents(), (std::vector<int>{94, 95}));
}

}  // namespace
}  // namespace qw::install
