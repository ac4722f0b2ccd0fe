#include "state/data_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/temp_folder.hpp"

namespace qw::state {
namespace {

namespace fs = std::filesystem;
using qw::testing::IsolatedDataHome;
using qw::testing::ScopedEnvironment;
using qw::testing::TempFolder;

TEST(LauncherDataDir, LivesUnderTheLocalFolderAndIsNotCreated) {
  IsolatedDataHome home;
  auto data = launcher_data_dir();
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(*data, home.data_dir());
  EXPECT_EQ(*launcher_cache_dir(), home.data_dir() / "Cache");
  EXPECT_EQ(*installed_state_path(), home.data_dir() / "installed.json");
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

TEST(LauncherDataDir, FallsBackToTheRoamingFolderThenFails) {
  IsolatedDataHome home;
  ScopedEnvironment no_home("HOME", std::nullopt);
  ScopedEnvironment no_data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(*launcher_data_dir(), home.root() / "config" / "Quenwick" / "Launcher");

  ScopedEnvironment no_config("XDG_CONFIG_HOME", std::nullopt);
  for (auto result : {launcher_data_dir(), launcher_cache_dir(), installed_state_path()}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Не удалось определить папку данных лаунчера");
  }
}

TEST(UnixSecondsString, IsWholeSecondsAndZeroBefore1970) {
  using namespace std::chrono;
  EXPECT_EQ(unix_seconds_string_at(system_clock::time_point(seconds(1718000000) + milliseconds(999))), "1718000000");
  EXPECT_EQ(unix_seconds_string_at(system_clock::time_point(seconds(0))), "0");
  EXPECT_EQ(unix_seconds_string_at(system_clock::time_point(seconds(-86400))), "0");
  EXPECT_EQ(unix_seconds_string().find_first_not_of("0123456789"), std::string::npos);
}

TEST(Sha256FileHex, HashesWholeFilesInChunks) {
  TempFolder folder;
  qw::testing::write_file(folder / "empty", "");
  qw::testing::write_file(folder / "abc", "abc");
  // One byte past two buffers, so the last read is short.
  qw::testing::write_file(folder / "big", std::string(2 * 65536 + 1, 'a'));

  EXPECT_EQ(*sha256_file_hex(folder / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(*sha256_file_hex(folder / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Reference digest from `head -c 131073 /dev/zero | tr '\0' a | sha256sum`.
  EXPECT_EQ(*sha256_file_hex(folder / "big"), "7e009ea4ef882e385b3c0bcbbfa8d009bb0a633bdd764415c09182ee0e75da73");

  auto missing = sha256_file_hex(folder / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(Sha256Hex, MatchesThePublishedDigests) {
  // The FIPS 180-2 examples: one block, empty, and a message that spills into a second block.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A zero byte inside is hashed, not taken for the end.
  EXPECT_EQ(sha256_hex(std::string_view("a\0b", 3)),
            "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

TEST(QuarantineName, ReplacesTheExtensionByTheDotRules) {
  struct Case {
    const char* name;
    const char* expected;
  };
  for (auto [name, expected] :
       {Case{"installed.json", "installed.broken-1718000000.json"}, Case{"settings", "settings.broken-1718000000.json"},
        Case{".cfg", ".cfg.broken-1718000000.json"}, Case{"a.b.json", "a.b.broken-1718000000.json"},
        Case{"trailing.", "trailing.broken-1718000000.json"}}) {
    EXPECT_EQ(quarantine_name(fs::path("/d") / name, "1718000000"), fs::path("/d") / expected) << name;
  }
}

TEST(QuarantineBrokenFile, MovesTheFileAsideReplacingASameSecondCopy) {
  TempFolder folder;
  auto state = folder / "installed.json";
  // Older copies for this second and the next, so the move lands on one of them.
  long now = std::stol(unix_seconds_string());
  for (long s : {now, now + 1}) qw::testing::write_file(quarantine_name(state, std::to_string(s)), "older");
  qw::testing::write_file(state, "broken");

  quarantine_broken_file(state);

  EXPECT_FALSE(fs::exists(state));
  int replaced = 0, files = 0;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    ++files;
    EXPECT_TRUE(entry.path().filename().string().starts_with("installed.broken-"));
    if (qw::testing::read_file(entry.path()) == "broken") ++replaced;
  }
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(files, 2);
}

TEST(QuarantineBrokenFile, LeavesAMissingPathAlone) {
  TempFolder folder;
  quarantine_broken_file(folder / "missing.json");
  hide_path(folder / "missing.json");
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace
}  // namespace qw::state
