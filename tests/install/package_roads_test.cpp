/*
 * Tests the install roads and their helpers: install-path comparison, the protected-folder rule,
 * merging of file lists, deletion of previously listed files, and the full and patch package
 * roads. The PackageRoads fixture gives each test an isolated data home with a cache folder, a
 * source folder of zip archives, and a games folder that holds the install folder. save_record
 * writes installed.json before a road runs, so the full road finds the previous client's file list
 * there. RecordingSink keeps every progress event so its order and percentages can be compared.
 */
#include "install/package_roads.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "install/cached_download.hpp"
#include "install/install_paths.hpp"
#include "install/install_test_support.hpp"
#include "install/uninstaller.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"
#include "state/installed_state.hpp"
#include "state/sha256.hpp"
#include "support/temp_folder.hpp"

namespace qw::install {
namespace {
namespace fs = std::filesystem;
using testing::ProgressEvent;
using testing::ZipEntry;
using Names = std::vector<std::string>;

// Trailing, doubled and backslash separators all collapse, so "/games\\x\\\\" equals "/games/x". A
// relative path, a change of case, an extra component or a trailing space still makes a different
// folder.
TEST(SameInstallPath, ComparesComponentsWithEitherSeparator) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"/games/x", "/games/x", true},   {"/games/x/", "/games/x", true},     {"/games//x", "/games/x", true},
      {"\\games\\x", "/games/x", true}, {"/games\\x\\\\", "/games/x", true}, {"games/x", "/games/x", false},
      {"/games/X", "/games/x", false},  {"/games/x/y", "/games/x", false},   {"/other", "/games/x", false},
      {"/games/x ", "/games/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_install_path(c.a, c.b), c.same) << c.a << " | " << c.b;
}

// Refused are the root, the temp root that holds the home, and the home however it is spelled:
// with a trailing slash, through "..", or through a link. A held folder is refused even if it does
// not exist ("nowhere/Music"). Folders below the home or a held folder are accepted.
TEST(ProtectedFolder, IsTheRootTheHomeAndWhatHoldsItAndThePersonalFoldersAfterResolving) {
  testing::TempFolder root;
  fs::create_directories(root / "home" / "Загрузки");
  fs::create_directories(root / "home" / "Games");
  fs::create_symlink(root / "home", root / "link");
  // "nowhere/Music" is never created, so the rule must resolve a path that does not exist.
  const ProtectedFolders protected_folders{.homes = {root / "home"},
                                           .held = {root / "home" / "Загрузки", root / "nowhere" / "Music"}};
  const std::string r = root.path().string();
  struct Case {
    std::string folder;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"/", true},
      {"//", true},
      {r, true},
      {r + "/home", true},
      {r + "/home/", true},
      {r + "/home/Games/..", true},
      {r + "/link", true},
      {r + "/home/Загрузки", true},
      {r + "/link/Загрузки/", true},
      {r + "/nowhere/Music", true},
      {r + "/home/Games", false},
      {r + "/home/Загрузки/Game", false},
      {r + "/link/New Game", false},
      {r + "/other", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_protected_folder(c.folder, protected_folders), c.refused) << c.folder;
}

// The home folder outside /home, XDG folders outside the home folder, the
// launcher's data folder under the default data folder, links and "..".
TEST(ProtectedFolder, IsEveryFolderWhoseRemovalTakesMoreThanTheGame) {
  // The data folder, its parent and anything inside it, even a path not yet made, are refused. A
  // sibling such as ".../Quenwick/Game" is accepted.
  testing::TempFolder root;
  const fs::path alice = root / "users" / "alice";
  const fs::path data = alice / ".local" / "share" / "Quenwick" / "Launcher";
  fs::create_directories(data / "Cache");
  fs::create_directories(alice / ".config");
  fs::create_directories(alice / "Games");
  fs::create_directories(root / "papers" / "Documents");
  fs::create_symlink(alice / ".local" / "share", root / "link-to-data");
  fs::create_symlink(root / "papers", alice / "Games" / "link-to-papers");
  const ProtectedFolders protected_folders{
      .homes = {alice},
      .held = {alice / ".local" / "share", alice / ".config", root / "elsewhere" / "cache", alice / ".local" / "state",
               root / "papers" / "Documents"},
      .launcher_data = data};
  const std::string a = alice.string();
  const std::string r = root.path().string();
  // A relative spelling of .config checks that relative input is resolved against the current
  // directory before the rule applies.
  const std::string relative_config = fs::relative(alice / ".config", fs::current_path()).string();
  struct Case {
    std::string folder;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"/etc", true},
      {"/usr", true},
      {"/usr/", true},
      {"/home", true},
      {"/tmp/../usr/./", true},
      {r + "/users", true},
      {a + "/.local", true},
      {a + "/.local/share", true},
      {a + "/.local/state/", true},
      {a + "/.config", true},
      {relative_config, true},
      {a + "/Games/../.config", true},
      {r + "/elsewhere", true},
      {r + "/elsewhere/cache", true},
      {r + "/papers", true},
      {a + "/Games/link-to-papers", true},
      {a + "/Games/link-to-papers/Documents/", true},
      {a + "/.local/share/Quenwick", true},
      {data.string(), true},
      {r + "/link-to-data/Quenwick/Launcher/", true},
      {data.string() + "/Cache", true},
      {data.string() + "/Cache/files/not-yet", true},
      {a + "/Games/Quenwick", false},
      {a + "/.local/share/Quenwick/Game", false},
      {a + "/.config/quenwick-game", false},
      {r + "/link-to-data/Quenwick Game", false},
      {r + "/elsewhere/cache/game", false},
      {a + "/Games/link-to-papers/Documents/Game", false},
      {"/opt/games/quenwick", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_protected_folder(c.folder, protected_folders), c.refused) << c.folder;
}

// The previous names stay first and in order, and each new name is appended once. Backslashes
// become slashes, so "data\\x.pak" and "data/x.pak" merge into one. Names with "..", names under
// .quenwick, and the launcher's own top-level files (play.html, device.json, the uninstaller, the
// install marker) are dropped. "sub/device.json" is kept.
TEST(MergeFileLists, KeepsPreviousNamesFirstThenNewOnesOnceInSlashForm) {
  EXPECT_EQ(merge_file_lists({"a.dll", "b.dll", "play.html"}, {"b.dll", "c.dll"}), (Names{"a.dll", "b.dll", "c.dll"}));
  EXPECT_EQ(merge_file_lists({"data\\x.pak"}, {"data/x.pak"}), (Names{"data/x.pak"}));
  EXPECT_EQ(merge_file_lists({"../out.txt", ".quenwick\\s.json", "x/../y"}, {"device.json", "sub/device.json"}),
            (Names{"sub/device.json"}));
  EXPECT_EQ(merge_file_lists({"a.dll", "QuenwickGameUninstaller"}, {".quenwick_game_install", "b.dll"}),
            (Names{"a.dll", "b.dll"}));
}

class PackageRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(cache_);
    fs::create_directories(install_);
  }

  // install_dir is stored exactly as given, so a test can record a differently spelled folder,
  // such as one with a trailing "//".
  void save_record(const std::string& install_dir, Names files) {
    state::InstalledState record;
    record.version = "1.0.0";
    record.install_dir = install_dir;
    record.files = std::move(files);
    ASSERT_TRUE(state::save_installed_state(home_.data_dir() / "installed.json", record).ok());
  }
  // The archive is written as name + ".src", and its path serves as the download source. The
  // expected digest is the archive's real SHA256, or "" if hashing failed; the EXPECT has already
  // flagged that case.
  PackageDownload package_of(const std::vector<ZipEntry>& entries, const std::string& name = "QuenwickClient-2.zip") {
    fs::path archive = sources_ / (name + ".src");
    testing::write_zip(archive, entries);
    auto digest = state::sha256_file_hex(archive);
    EXPECT_TRUE(digest.ok());
    return {name, std::string(kClientPackageLabel), archive.string(), digest.ok() ? *digest : ""};
  }
  // Creates the parent folders first, so nested names such as "a/b/c/x.dll" can be written.
  void put(const std::string& name, const std::string& bytes = "x") {
    fs::create_directories((install_ / name).parent_path());
    testing::write_file(install_ / name, bytes);
  }

  testing::IsolatedDataHome home_;
  // cache_ and install_ read home_ and games_, which works only because those members are declared
  // earlier and so are built first.
  fs::path cache_ = home_.data_dir() / "Cache";
  testing::TempFolder sources_;
  testing::TempFolder games_;
  fs::path install_ = games_ / "Quenwick Game";
  testing::RecordingSink sink_;
};

// Names climbing out ("../outside.txt", "a/..") or under .quenwick are skipped, and a missing file
// is no error. A listed directory ("folder") is not removed. Emptied parents go away: a/b/c and
// a/b are removed, but "a" is kept because it held no listed file directly. "gone" is removed
// because it held the listed gone/missing.dll.
TEST_F(PackageRoads, CleanUpDeletesListedFilesAndTheirEmptiedParentsOnly) {
  put("sub/a.dll");
  put("sub/b.dll");
  put(".quenwick/state.json");
  testing::write_file(games_ / "outside.txt", "keep");
  put("a/b/c/x.dll");
  put("a/b/y.dll");
  fs::create_directories(install_ / "gone");
  fs::create_directories(install_ / "folder");
  put("kept/other.txt");
  put("kept/listed.txt");

  auto deleted = delete_previous_files(
      install_, {"sub/a.dll", ".quenwick/state.json", "../outside.txt", "sub\\b.dll", "gone/missing.dll", "folder",
                 "a/b/c/x.dll", "a/b/y.dll", "kept/listed.txt", "a/.."});
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_FALSE(fs::exists(install_ / "sub"));
  EXPECT_TRUE(fs::exists(install_ / ".quenwick" / "state.json"));
  EXPECT_EQ(testing::read_file(games_ / "outside.txt"), "keep");
  EXPECT_FALSE(fs::exists(install_ / "gone"));
  EXPECT_TRUE(fs::is_directory(install_ / "folder"));
  EXPECT_FALSE(fs::exists(install_ / "a" / "b"));
  EXPECT_TRUE(fs::is_directory(install_ / "a"));  // held no listed file directly
  EXPECT_TRUE(fs::exists(install_ / "kept" / "other.txt"));
  EXPECT_FALSE(fs::exists(install_ / "kept" / "listed.txt"));
  EXPECT_TRUE(fs::is_directory(install_));
}

// chattr +i makes locked.dll immutable, and the test is skipped where the file system refuses.
// Deletion stops at that file: first.dll is gone, last.dll is untouched, and the error is the
// EPERM text.
TEST_F(PackageRoads, CleanUpStopsAtAFileThatCannotBeDeleted) {
  put("first.dll");
  put("locked.dll");
  put("last.dll");
  auto locked = platform::run_and_capture("chattr", {"+i", (install_ / "locked.dll").string()});
  if (!locked || locked->exit_code != 0) GTEST_SKIP() << "this file system cannot make a file immutable (chattr +i)";
  auto deleted = delete_previous_files(install_, {"first.dll", "locked.dll", "last.dll"});
  // The flag is cleared before any ASSERT can end the test early, so the temp folder can still be
  // removed.
  platform::run_and_capture("chattr", {"-i", (install_ / "locked.dll").string()}).ok();
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error(), platform::system_error_text(EPERM));
  EXPECT_FALSE(fs::exists(install_ / "first.dll"));
  EXPECT_TRUE(fs::exists(install_ / "last.dll"));
}

// The record's folder, spelled with "//", still matches, so old/old.dll is deleted while the
// unlisted file stays. Top-level launcher files and .quenwick are not left in the folder, but
// sub/play.html is. The archive is kept in the cache under its name, and the events run from 10 to
// 93 percent.
TEST_F(PackageRoads, FullRoadReplacesTheRecordedClientAndDropsLauncherFiles) {
  put("old/old.dll");
  put("unlisted.txt");
  save_record(install_.string() + "//", {"old/old.dll"});
  auto package = package_of({{.name = "game.swf", .data = "swf"},
                             {.name = "play.html", .data = "p"},
                             {.name = "device.json", .data = "d"},
                             {.name = "launch_session.json", .data = "l"},
                             {.name = "sub/play.html", .data = "kept"},
                             {.name = ".quenwick/cfg.bin", .data = "c"}});

  auto files = install_full_package(sink_, cache_, install_, package);
  ASSERT_TRUE(files.ok()) << files.error();
  EXPECT_EQ(*files, (Names{"game.swf", "sub/play.html"}));
  EXPECT_FALSE(fs::exists(install_ / "old"));
  EXPECT_TRUE(fs::exists(install_ / "unlisted.txt"));
  for (const char* gone : {"play.html", "device.json", "launch_session.json", ".quenwick"}) {
    EXPECT_FALSE(fs::exists(install_ / gone)) << gone;
  }
  EXPECT_EQ(testing::read_file(install_ / "sub" / "play.html"), "kept");
  EXPECT_TRUE(fs::exists(cache_ / "QuenwickClient-2.zip"));
  EXPECT_EQ(sink_.events(), (std::vector<ProgressEvent>{{"download", 10, "Скачиваем пакет клиента"},
                                                        {"download", 70, "Локальный пакет скопирован"},
                                                        {"verify", 72, "Проверяем SHA256"},
                                                        {"extract", 82, "Очищаем старые файлы клиента"},
                                                        {"extract", 86, "Распаковываем клиент"},
                                                        {"extract", 87, "Распаковываем файлы клиента"},
                                                        {"extract", 93, "Распаковываем файлы клиента"}}));
}

// The record names another folder, so its list must not drive deletion here; old.dll is only
// overwritten by extraction.
TEST_F(PackageRoads, FullRoadLeavesFilesOfARecordForAnotherFolder) {
  put("old.dll", "old");
  save_record((games_ / "Other").string(), {"old.dll"});
  auto files = install_full_package(sink_, cache_, install_, package_of({{.name = "old.dll", .data = "new"}}));
  ASSERT_TRUE(files.ok()) << files.error();
  EXPECT_EQ(testing::read_file(install_ / "old.dll"), "new");
}

// A failed SHA256 check ends the road before any clean-up, so the recorded old.dll survives.
TEST_F(PackageRoads, FullRoadStopsAtAFailedDownloadWithTheFolderUntouched) {
  put("old.dll");
  save_record(install_.string(), {"old.dll"});
  auto package = package_of({{.name = "a.txt", .data = "a"}});
  package.expected_sha256 = std::string(64, '0');
  auto files = install_full_package(sink_, cache_, install_, package);
  ASSERT_FALSE(files.ok());
  EXPECT_TRUE(files.error().starts_with("SHA256 не совпал."));
  EXPECT_TRUE(fs::exists(install_ / "old.dll"));
}

// The digest is taken from the broken bytes, so verification passes and the failure comes from
// reading the zip. The last event is the verify step, and the recorded files are still there.
TEST_F(PackageRoads, FullRoadStopsAtAnArchiveThatCannotBeReadWithThePreviousClientUntouched) {
  testing::write_zip(sources_ / "good.zip", {{.name = "a.txt", .data = std::string(4096, 'a')}});
  std::string good = testing::read_file(sources_ / "good.zip");
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no archive at all", "plain text, no archive", "Not a zip archive"},
      {"central directory cut off", good.substr(0, good.size() - 30), "Not a zip archive"},
  };
  for (const auto& c : cases) {
    put("old/old.dll");
    save_record(install_.string(), {"old/old.dll"});
    fs::path archive = sources_ / "broken.src";
    testing::write_file(archive, c.bytes);
    auto digest = state::sha256_file_hex(archive);
    ASSERT_TRUE(digest.ok());
    // The cached copy from the previous case is removed and the sink cleared, so each case
    // downloads and reports on its own.
    fs::remove(cache_ / "QuenwickClient-2.zip");
    sink_.clear();

    auto files = install_full_package(
        sink_, cache_, install_, {"QuenwickClient-2.zip", std::string(kClientPackageLabel), archive.string(), *digest});
    ASSERT_FALSE(files.ok()) << c.what;
    EXPECT_EQ(files.error(), c.message) << c.what;
    EXPECT_TRUE(fs::exists(install_ / "old" / "old.dll")) << c.what;
    auto events = sink_.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (ProgressEvent{"verify", 72, "Проверяем SHA256"})) << c.what;
  }
}

// The "../evil.txt" entry makes extraction fail only after clean-up has deleted old.dll. The
// uninstaller and the install marker survive even though the record lists them in several
// spellings ("./", ".\\", a trailing "/"). Both spellings of the install folder are tried.
TEST_F(PackageRoads, FullRoadKeepsTheUninstallerCopyAndTheMarkerThatAnOldRecordListsWhenExtractionFails) {
  const std::string uninstaller = uninstaller_file_name();
  const std::string marker(kInstallMarkerName);
  put(uninstaller, "launcher copy");
  put(marker, "marker");
  for (const std::string& folder : {install_.string(), install_.string() + "/"}) {
    SCOPED_TRACE(folder);
    put("old.dll");
    save_record(folder, {"old.dll", uninstaller, marker, "./" + uninstaller, ".\\" + marker, uninstaller + "/"});
    auto files = install_full_package(sink_, cache_, folder,
                                      package_of({{.name = "a.txt", .data = "a"}, {.name = "../evil.txt"}}));
    ASSERT_FALSE(files.ok());
    EXPECT_EQ(files.error(), "Опасный путь в ZIP: ../evil.txt");
    EXPECT_FALSE(fs::exists(install_ / "old.dll")) << "the clean-up ran";
    EXPECT_EQ(testing::read_file(install_ / uninstaller), "launcher copy");
    EXPECT_EQ(testing::read_file(install_ / marker), "marker");
  }
}

TEST_F(PackageRoads, PatchRoadAddsFilesAndMergesWithThePreviousList) {
  put("a.dll");
  put("b.dll", "old");
  auto patch = package_of({{.name = "b.dll", .data = "new"}, {.name = "c.dll", .data = "c"}, {.name = "play.html"}},
                          "QuenwickPatch-1-2.zip");
  patch.label = kClientPatchLabel;
  auto files = install_patch_package(sink_, cache_, install_, patch, {"a.dll", "b.dll", "play.html"});
  ASSERT_TRUE(files.ok()) << files.error();
  EXPECT_EQ(*files, (Names{"a.dll", "b.dll", "c.dll"}));
  EXPECT_EQ(testing::read_file(install_ / "b.dll"), "new");
  EXPECT_TRUE(fs::exists(install_ / "a.dll"));
  EXPECT_FALSE(fs::exists(install_ / "play.html"));
  ASSERT_GE(sink_.events().size(), 4u);
  EXPECT_EQ(sink_.events()[0], (ProgressEvent{"download", 10, "Скачиваем патч клиента"}));
  EXPECT_EQ(sink_.events()[3], (ProgressEvent{"extract", 86, "Применяем патч клиента"}));
}

// chattr +i keeps device.json on disk, yet it is still dropped from the returned list. The other
// names come back exactly as given, backslash included.
TEST_F(PackageRoads, LeftoverDeviceFileThatCannotBeDeletedIsStillLeftOutOfTheList) {
  put("device.json", "{}");
  auto locked = platform::run_and_capture("chattr", {"+i", (install_ / "device.json").string()});
  if (!locked || locked->exit_code != 0) GTEST_SKIP() << "this file system cannot make a file immutable (chattr +i)";
  auto kept = remove_launcher_leftovers(install_, {"device.json", "game.swf", "sub\\x.dll"});
  platform::run_and_capture("chattr", {"-i", (install_ / "device.json").string()}).ok();
  EXPECT_EQ(kept, (Names{"game.swf", "sub\\x.dll"}));
  EXPECT_TRUE(fs::exists(install_ / "device.json"));
}

}  // namespace
}  // namespace qw::install
