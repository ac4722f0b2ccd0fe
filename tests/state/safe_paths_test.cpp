/*
 * Tests two path checks. safe_relative_path turns a manifest's file path into a forward-slash
 * relative path, or refuses one that could leave the install folder. local_source_path decides
 * whether a manifest source names something local: an existing path once blanks are trimmed, or a
 * file URL without a remote host. Anything else gives nullopt and is left to the network. The
 * InFolder helper switches the current folder so that relative inputs resolve inside a temp
 * folder.
 */
#include "state/safe_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_folder.hpp"

namespace qw::state {
namespace {

namespace fs = std::filesystem;
using qw::testing::TempFolder;
using qw::testing::write_file;

TEST(SafeRelativePath, AcceptsPathsThatStayInsideWithSlashes) {
  // Backslashes become slashes, and blanks at either end are kept. A name made only of dots, or
  // with ".." inside a component, passes. A colon passes unless it forms a drive letter, so "1:/x"
  // and "ab:c" stay.
  const std::pair<std::string, std::string> cases[] = {
      {"client\\bin\\game.swf", "client/bin/game.swf"},
      {"client/bin/game.swf", "client/bin/game.swf"},
      {" a.swf", " a.swf"},
      {"a.swf ", "a.swf "},
      {"...", "..."},
      {"a/..b/c.", "a/..b/c."},
      {"1:/x", "1:/x"},
      {"ab:c", "ab:c"},
      {"игра/файл.swf", "игра/файл.swf"},
  };
  for (const auto& [text, expected] : cases) {
    auto safe = safe_relative_path(text);
    ASSERT_TRUE(safe.ok()) << text;
    EXPECT_EQ(*safe, expected);
  }
}

TEST(SafeRelativePath, RejectsEverythingThatCouldLeaveTheFolder) {
  // Refused: blank text, absolute and UNC or device paths, any "." or ".." component, empty
  // components from a doubled or trailing slash, drive-letter forms with or without a slash, and
  // an embedded NUL. Each error is the Russian prefix followed by the text unchanged.
  const std::string cases[] = {
      "",
      "   ",
      "\t\n",
      "/game.swf",
      "\\game.swf",
      "\\\\server\\share\\a",
      "\\\\?\\C:\\a",
      "a/../b",
      "..",
      "./a",
      "a//b",
      "a/",
      "a/.",
      "a\\..\\..\\b",
      "C:/Games/a.swf",
      "C:\\Games\\a.swf",
      "C:a.swf",
      "d:",
      std::string("a\0b", 3),
  };
  for (const auto& text : cases) {
    auto safe = safe_relative_path(text);
    ASSERT_FALSE(safe.ok()) << text;
    EXPECT_EQ(safe.error(), "Небезопасный путь файла клиента: " + text);
  }
}

// Runs the body with the current folder set to a temp folder.
class InFolder {
 public:
  // Saves the current folder before switching to the given one and restores it on destruction.
  explicit InFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(LocalSourcePath, FindsExistingFilesAndFoldersWithoutTheirBlanks) {
  TempFolder folder;
  write_file(folder / "manifest.json", "{}");
  fs::create_directory(folder / "dir with blank");
  auto absolute = folder / "manifest.json";

  // Blanks, tabs and line feeds around the text are trimmed while the inner blank of "dir with
  // blank" is kept, and folders are found as well as files.
  EXPECT_EQ(local_source_path("  " + absolute.string() + "\t\n"), absolute);
  EXPECT_EQ(local_source_path((folder / "dir with blank").string() + " "), folder / "dir with blank");
  InFolder inside(folder.path());
  // A relative name resolves against the current folder and comes back still relative.
  EXPECT_EQ(local_source_path(" manifest.json "), fs::path("manifest.json"));
}

TEST(LocalSourcePath, TakesFileUrlsAndLeavesEverythingElseToTheNetwork) {
  TempFolder folder;
  // Percent escapes decode to Cyrillic and a space, the result need not exist, and an uppercase
  // scheme with the host "localhost" is also read locally.
  const std::string url = "file://" + folder.path().string() + "/%D0%B8%D0%B3%D1%80%D0%B0%20x/manifest.json";
  EXPECT_EQ(local_source_path(" " + url + " "), folder / "игра x" / "manifest.json");  // need not exist
  EXPECT_EQ(local_source_path("FILE://localhost/srv/m.json"), fs::path("/srv/m.json"));

  // Web addresses, missing paths, blank text, a file URL with any other host and an encoded NUL
  // all give nullopt.
  for (const char* text :
       {"https://cdn.example/manifest.json", "http://127.0.0.1:8080/m.json", "/no/such/manifest.json",
        "manifest-missing.json", "", "  ", "file://fileserver/share/m.json", "file:///srv/%00.json"}) {
    EXPECT_EQ(local_source_path(text), std::nullopt) << text;
  }
}

// On Linux "https://host/m.json" is also a relative path: a folder named
// "https:" in the current folder must not answer for the server.
TEST(LocalSourcePath, NeverTakesAWebAddressForAPathThatExists) {
  TempFolder folder;
  write_file(folder / "https:" / "cdn.example" / "manifest.json", "{}");
  write_file(folder / "http:" / "127.0.0.1:8080" / "m.json", "{}");
  write_file(folder / "HTTPS:" / "cdn.example" / "m.json", "{}");
  write_file(folder / "file:" / "srv" / "m.json", "{}");
  InFolder inside(folder.path());

  // Any text starting with http: or https:, in any case and even with one slash, gives nullopt
  // despite a matching folder. "file:" texts that are no local file URL fall back to the existing
  // path.
  const std::pair<const char*, std::optional<fs::path>> cases[] = {
      {"https://cdn.example/manifest.json", std::nullopt},
      {" https://cdn.example/manifest.json\t", std::nullopt},
      {"https:/cdn.example/manifest.json", std::nullopt},
      {"http://127.0.0.1:8080/m.json", std::nullopt},
      {"HTTPS://cdn.example/m.json", std::nullopt},
      {" https:/cdn.example ", std::nullopt},
      // Paths that are no web address still find what exists.
      {"https:", fs::path("https:")},
      {"file:/srv/m.json", fs::path("file:/srv/m.json")},
      {"file://srv/m.json", fs::path("file://srv/m.json")},
  };
  for (const auto& [text, path] : cases) EXPECT_EQ(local_source_path(text), path) << text;
}

TEST(LocalSourcePath, ReadsFileUrlsAsTheUrlStandardDoes) {
  // Any host is refused, even a loopback address. Backslashes after "file:" read as slashes,
  // "%2e%2e" and ".." resolve and stop at the root, and a leading tab and trailing line feed are
  // stripped.
  const std::pair<const char*, std::optional<fs::path>> cases[] = {
      {"file://127.0.0.1/tmp/x", std::nullopt},  // a host, so a share and no local path
      {"file:\\\\\\tmp\\x", fs::path("/tmp/x")},    {"file:///tmp/%2e%2e/y", fs::path("/y")},
      {"file:///tmp/a/../../../y", fs::path("/y")}, {"\tfile:///tmp/x\n", fs::path("/tmp/x")},
  };
  for (const auto& [text, path] : cases) EXPECT_EQ(local_source_path(text), path) << text;
}

}  // namespace
}  // namespace qw::state
