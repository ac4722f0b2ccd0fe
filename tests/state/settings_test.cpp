/*
 * Tests the settings file. save_settings_file writes installDir and manifestSource as pretty JSON,
 * creating missing folders. parse_settings_text reads the text back and needs both keys as
 * strings. normalize_settings swaps blank or developer manifest sources for kDefaultManifestUrl
 * and clears the legacy install folder.
 */
#include "state/settings.hpp"

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "support/temp_folder.hpp"

namespace qw::state {
namespace {

namespace fs = std::filesystem;
using qw::testing::read_file;
using qw::testing::TempFolder;
using qw::testing::write_file;

TEST(SaveSettingsFile, WritesTheExactPrettyFormWithoutAFinalLineFeed) {
  TempFolder folder;
  auto path = folder / "nested" / "data" / "settings.json";
  // The missing parent folders nested/data are created, and the text ends at the closing brace
  // with no line feed.
  ASSERT_TRUE(save_settings_file(path, {"D:\\Games", ""}).ok());
  EXPECT_EQ(read_file(path), "{\n  \"installDir\": \"D:\\\\Games\",\n  \"manifestSource\": \"\"\n}");

  // Quotes, backslashes and control characters escaped; slashes and Cyrillic raw.
  ASSERT_TRUE(save_settings_file(path, {"C:\\Игры\\\"q\"", "a/b\x01\x1f\t\n\r\b\f"}).ok());
  EXPECT_EQ(read_file(path),
            "{\n  \"installDir\": \"C:\\\\Игры\\\\\\\"q\\\"\",\n"
            "  \"manifestSource\": \"a/b\\u0001\\u001f\\t\\n\\r\\b\\f\"\n}");
  auto back = parse_settings_text(read_file(path));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->install_dir, "C:\\Игры\\\"q\"");
  EXPECT_EQ(back->manifest_source, "a/b\x01\x1f\t\n\r\b\f");
}

TEST(SaveSettingsFile, ReportsAFolderThatCannotBeCreatedAndWritesNothing) {
  TempFolder folder;
  write_file(folder / "blocker", "keep");
  // A regular file in the parent position makes folder creation fail with the ENOTDIR text in "(os
  // error 20)" form, and that file keeps its content.
  auto saved = save_settings_file(folder / "blocker" / "settings.json", {"", ""});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
  EXPECT_EQ(read_file(folder / "blocker"), "keep");
}

TEST(ParseSettingsText, NeedsBothKeysAsTextsAndIgnoresOthers) {
  auto extra = parse_settings_text(R"({"installDir": "D:\\G", "manifestSource": "m", "theme": 3})");
  ASSERT_TRUE(extra.ok()) << extra.error();
  EXPECT_EQ(extra->install_dir, "D:\\G");
  EXPECT_EQ(extra->manifest_source, "m");

  // Refused: a missing key, a null value, a duplicated key, a number in place of text, and empty
  // text.
  for (const char* bad : {R"({"installDir": "D:\\G"})", R"({"installDir": "a", "manifestSource": null})",
                          R"({"installDir": "a", "manifestSource": "b", "installDir": "c"})",
                          R"({"installDir": 1, "manifestSource": "b"})", ""}) {
    EXPECT_FALSE(parse_settings_text(bad).ok()) << bad;
  }
}

TEST(NormalizeSettings, ReplacesBlankAndDeveloperSourcesOnly) {
  const std::string kDefault(kDefaultManifestUrl);
  // Blank sources, including the Unicode em space, become the default. So does a source ending
  // exactly in the developer manifest after a slash or backslash. A bare relative form, an
  // uppercase folder or a trailing blank is kept, and other sources keep their surrounding blanks.
  const std::pair<std::string, std::string> cases[] = {
      {"   ", kDefault},
      {"\t", kDefault},
      {"", kDefault},
      {"\xE2\x80\x83", kDefault},  // em space is Unicode white space
      {"C:\\dev\\local_update\\manifest.dev.json", kDefault},
      {"https://dev.example/x/local_update/manifest.dev.json", kDefault},
      {"/local_update/manifest.dev.json", kDefault},
      {"local_update/manifest.dev.json", "local_update/manifest.dev.json"},
      {"C:\\dev\\LOCAL_UPDATE\\manifest.dev.json", "C:\\dev\\LOCAL_UPDATE\\manifest.dev.json"},
      {"C:\\dev\\local_update\\manifest.dev.json ", "C:\\dev\\local_update\\manifest.dev.json "},
      {"  https://cdn.example/manifest.json ", "  https://cdn.example/manifest.json "},
      {" D:\\m\\manifest.json", " D:\\m\\manifest.json"},
  };
  for (const auto& [source, expected] : cases) {
    EXPECT_EQ(normalize_settings({"D:\\Games", source}).manifest_source, expected) << "[" << source << "]";
  }
}

TEST(NormalizeSettings, ForgetsOnlyTheLegacyInstallFolder) {
  // The match ignores case and slash style and works with a Cyrillic user name, and the suffix
  // "/appdata/local/quenwick/game" alone suffices; a trailing separator or blank, or an empty
  // folder, does not match. Only a match is cleared to "".
  const std::pair<const char*, bool> cases[] = {
      {"C:\\Users\\User\\AppData\\Local\\Quenwick\\Game", true},
      {"c:/users/user/appdata/local/quenwick/GAME", true},
      {"/appdata/local/quenwick/game", true},
      {"C:\\Users\\ПОЛЬЗОВАТЕЛЬ\\APPDATA\\LOCAL\\QUENWICK\\GAME", true},
      {"C:\\Users\\User\\AppData\\Local\\Quenwick\\Game\\", false},
      {"C:\\Users\\User\\AppData\\Local\\Quenwick\\Game ", false},
      {"D:\\Games\\Quenwick", false},
      {"", false},
  };
  for (const auto& [folder, legacy] : cases) {
    EXPECT_EQ(is_legacy_install_dir(folder), legacy) << folder;
    EXPECT_EQ(normalize_settings({folder, "m"}).install_dir, legacy ? "" : folder) << folder;
  }
}

}  // namespace
}  // namespace qw::state
