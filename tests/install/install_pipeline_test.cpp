/*
 * Drives install_update end to end against a local publisher server. Manifests are built to serve
 * either a whole ZIP package, with optional patches, or a per-file file manifest, and each is
 * installed into a temporary game folder. The tests then check the installed record, the files on
 * disk, the progress events, the request counts and the log lines. The fixture owns the isolated
 * data home (which holds installed.json and the Cache folder), the server, the game folder and a
 * recording sink, so each later install in the same test sees the record and cache the earlier
 * ones left. Tests that need to watch the operation guard or pipes on disk run an install on a
 * second thread or in a forked child.
 */
#include "install/install_pipeline.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "install/client_scan.hpp"
#include "install/operation_guard.hpp"
#include "install/uninstaller.hpp"
#include "platform/process.hpp"
#include "state/state.hpp"
#include "support/forked_call.hpp"
#include "support/log_lines.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"
#include "support/zip_writer.hpp"
#include "update_test_support.hpp"

namespace qw::install {
namespace {

namespace fs = std::filesystem;
using manifest::LauncherManifest;
using qw::testing::read_file;
using qw::testing::ServedResponse;
using qw::testing::write_file;
using testing::body;
using testing::event;
using testing::file_entry;

// A ZIP archive of the given files, built with Info-ZIP.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
  // Copies the files into a temporary "in" folder and zips from inside it, so the archive's entry
  // names are the relative names given.
  qw::testing::TempFolder folder;
  for (const auto& [name, content] : files) write_file(folder / "in" / name, content);
  auto run = platform::run_and_capture(
      "sh", {"-c", "cd '" + (folder / "in").string() + "' && zip -q -r '" + (folder / "out.zip").string() + "' ."});
  // EXPECT rather than ASSERT, because this helper returns a value; a failed zip run still yields
  // whatever file is there.
  EXPECT_TRUE(run.ok() && run->exit_code == 0);
  return read_file(folder / "out.zip");
}

class InstallPipelineTest : public ::testing::Test {
 protected:
  // A bare manifest for the version, pointing at this server, with no package files yet.
  LauncherManifest manifest(const std::string& version) const { return testing::bare_manifest(server_, version); }
  // A manifest whose package is served as a ZIP of these files.
  LauncherManifest package_manifest(const std::string& version,
                                    const std::vector<std::pair<std::string, std::string>>& files) {
    return archive_manifest(version, zip_of(files));
  }
  // The digest and size come from the archive bytes, and the archive is served at
  // /client-<version>.zip, so the package road fetches and checks exactly these bytes.
  LauncherManifest archive_manifest(const std::string& version, const std::string& archive) {
    LauncherManifest m = manifest(version);
    m.package_sha256 = state::sha256_hex(archive);
    m.package_size = archive.size();
    server_.serve("/client-" + version + ".zip", body(archive));
    return m;
  }
  LauncherManifest per_file_manifest(const std::string& version,
                                     const std::vector<std::pair<std::string, std::string>>& files) {
    // Each file is served under /files/<version>/ and listed with its own digest.
    LauncherManifest m = manifest(version);
    manifest::FileManifest file_manifest{server_.url("/files/" + version + "/"), {}};
    for (const auto& [name, content] : files) {
      file_manifest.files.push_back(file_entry(name, content));
      server_.serve("/files/" + version + "/" + name, body(content));
    }
    // The "default" package keeps the bare manifest's URL, digest and entry point, takes size 0
    // and carries the file manifest that makes this the per-file road.
    manifest::LauncherPackage package{m.package_url, m.package_sha256, 0, m.entry_point, {}, file_manifest};
    m.packages["default"] = package;
    return m;
  }
  Result<state::InstalledState> install(const LauncherManifest& m, const std::string& folder = "") {
    // An empty folder means the fixture's game folder; tests pass another path to install
    // elsewhere.
    return install_update(sink_, m, folder.empty() ? game_.path().string() : folder);
  }
  std::size_t requests_under(const std::string& prefix) const {
    // Counts every request in the test so far whose path starts with prefix; tests take a count
    // before an install and compare it after.
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path.starts_with(prefix) ? 1 : 0;
    return count;
  }
  std::vector<std::string> log() const { return qw::testing::logged_messages(home_.data_dir()); }

  qw::testing::IsolatedDataHome home_;
  qw::testing::NoProxyEnvironment no_proxy_;
  qw::testing::PublisherServer server_;
  qw::testing::TempFolder game_;
  testing::RecordingSink sink_;
};

// Sizes are 3 + 1 + 1 = 5 bytes, the bytes=5 in the package log line and missing_bytes=5 in the
// scan line.
TEST_F(InstallPipelineTest, APerFileInstallSendsTheWholeProgressSequenceAndRecordsKeysInByteOrder) {
  auto m = per_file_manifest("1.0.0", {{"game.exe", "exe"}, {"a.txt", "a"}, {"B.txt", "B"}});
  auto installed = install(m);
  ASSERT_TRUE(installed.ok()) << installed.error();
  // Recorded keys are in byte order, so "B.txt" (0x42) comes before "a.txt" (0x61).
  EXPECT_EQ(installed->files, (std::vector<std::string>{"B.txt", "a.txt", "game.exe"}));
  EXPECT_EQ(installed->entry_point, "game.exe");
  EXPECT_EQ(installed->file_hashes.at("a.txt"), state::sha256_hex("a"));
  EXPECT_EQ(installed->launch_session_url, "https://play.example/session");
  EXPECT_TRUE(fs::exists(home_.data_dir() / "installed.json"));
  // The sequence runs prepare, verify, download up to 82, apply, verify again and done; the
  // download part matches the finished-file percents 46, 64 and 82 used in the download tests.
  const std::vector<testing::ProgressEvent> expected = {
      event("prepare", 4, "Готовим папку установки"),
      event("verify", 8, "Проверяем файлы клиента"),
      event("verify", 14, "Проверяем локальные файлы"),
      event("verify", 26, "Проверяем локальные файлы"),
      event("download", 28, "Нужно скачать файлов: 3"),
      event("download", 46, "Скачивание файлов: 1/3"),
      event("download", 64, "Скачивание файлов: 2/3"),
      event("download", 82, "Скачивание файлов: 3/3"),
      event("install", 82, "Применяем обновление клиента"),
      event("install", 84, "Применяем файлы: 1/3"),
      event("install", 88, "Применяем файлы: 3/3"),
      event("verify", 88, "Проверяем скачанные файлы"),
      event("verify", 95, "Проверяем файлы клиента"),
      event("verify", 99, "Проверяем файлы клиента"),
      event("done", 100, "Клиент установлен"),
  };
  EXPECT_EQ(sink_.events(), expected);
  auto lines = log();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "install_update version=1.0.0 install_dir=" + game_.path().string());
  EXPECT_EQ(lines[1], "install_update_package version=1.0.0 files=3 bytes=5 file_manifest=true");
  EXPECT_EQ(lines[2], "file_manifest_scan install_dir=" + game_.path().string() + " total=3 missing=3 missing_bytes=5");
}

// Version 2.0.0 changes game.exe, keeps keep.txt unchanged and drops sub/x.txt and old/gone.txt.
TEST_F(InstallPipelineTest, AnUpdateFetchesOnlyChangedFilesAndDeletesWhatTheManifestDropped) {
  ASSERT_TRUE(install(per_file_manifest(
                          "1.0.0", {{"game.exe", "exe"}, {"sub/x.txt", "x"}, {"keep.txt", "k"}, {"old/gone.txt", "g"}}))
                  .ok());
  write_file(game_ / "old" / "stray.txt", "not listed");  // keeps its folder

  auto m = per_file_manifest("2.0.0", {{"game.exe", "exe v2"}, {"keep.txt", "k"}});
  auto installed = install(m);
  ASSERT_TRUE(installed.ok()) << installed.error();
  // keep.txt already matches its digest, so game.exe is the only file fetched.
  EXPECT_EQ(requests_under("/files/2.0.0/"), 1u);  // only game.exe changed
  EXPECT_EQ(read_file(game_ / "game.exe"), "exe v2");
  EXPECT_FALSE(fs::exists(game_ / "sub"));  // its only file dropped: the folder goes too
  EXPECT_FALSE(fs::exists(game_ / "old" / "gone.txt"));
  EXPECT_TRUE(fs::exists(game_ / "old" / "stray.txt"));
  // The new record lists only the 2.0.0 files.
  EXPECT_EQ(installed->files, (std::vector<std::string>{"game.exe", "keep.txt"}));
  auto lines = log();
  // One missing file of 6 bytes, the length of "exe v2".
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "file_manifest_scan install_dir=" + game_.path().string() + " total=2 missing=1 missing_bytes=6"),
            lines.end());
}

// UINT64_MAX plus 2 would wrap to 1; every logged sum must instead stay at the largest value.
TEST_F(InstallPipelineTest, SizeSumsInTheLogStopAtTheLargestValue) {
  auto m = per_file_manifest("1.0.0", {{"game.exe", "exe"}, {"a.txt", "a"}});
  auto& files = m.packages["default"].file_manifest->files;
  files[0].size = UINT64_MAX;
  files[1].size = 2;
  ASSERT_TRUE(install(m).ok());
  // The largest std::uint64_t value, 2^64 - 1.
  const std::string most = "18446744073709551615";
  auto lines = log();
  for (const std::string& line :
       {"install_update_package version=1.0.0 files=2 bytes=" + most + " file_manifest=true",
        "file_manifest_scan install_dir=" + game_.path().string() + " total=2 missing=2 missing_bytes=" + most,
        "download_missing_files_start install_dir=" + game_.path().string() + " count=2 bytes=" + most}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

// A second listing of a/b.txt is added per case: with the same digest, in backslash form, or with
// an upper-case digest it is fetched once; with another digest the install fails before any
// request.
TEST_F(InstallPipelineTest, AFileListedTwiceIsFetchedOnceAndTwoDigestsForOneFileStopBeforeAnyDownload) {
  auto upper = state::sha256_hex("x");
  // Upper-casing the hex digest checks that digests are compared without regard to case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::string second_path;
    std::string second_sha256;
    std::optional<std::string> error;  // none: installed
  };
  const std::vector<Case> cases = {
      {"same path, same digest", "a/b.txt", state::sha256_hex("x"), std::nullopt},
      {"backslash form, digest in upper case", "a\\b.txt", upper, std::nullopt},
      {"same file, another digest", "a\\b.txt", state::sha256_hex("y"),
       "В fileManifest файл указан дважды с разными sha256: a/b.txt"},
  };
  for (const auto& c : cases) {
    qw::testing::TempFolder folder;
    auto m = per_file_manifest("1.0.0", {{"game.exe", "exe"}, {"a/b.txt", "x"}});
    auto& files = m.packages["default"].file_manifest->files;
    // Copies the a/b.txt entry and then changes its path and digest to those of the case.
    files.push_back(files[1]);
    files.back().path = c.second_path;
    files.back().sha256 = c.second_sha256;
    std::size_t before = requests_under("/files/");
    // The cache is removed each time, so a successful install makes exactly two new requests
    // rather than reusing earlier fetches.
    fs::remove_all(home_.data_dir() / "Cache");
    auto installed = install(m, (folder / "Game").string());
    // On the error road no request is made and game.exe is never written, so the check comes
    // before any download.
    if (c.error) {
      ASSERT_FALSE(installed.ok()) << c.what;
      EXPECT_EQ(installed.error(), *c.error) << c.what;
      EXPECT_EQ(requests_under("/files/"), before) << c.what;
      EXPECT_FALSE(fs::exists(folder / "Game" / "game.exe")) << c.what;
    } else {
      ASSERT_TRUE(installed.ok()) << c.what << ": " << installed.error();
      EXPECT_EQ(requests_under("/files/"), before + 2) << c.what;  // game.exe and a/b.txt, once each
      EXPECT_EQ(installed->files, (std::vector<std::string>{"a/b.txt", "game.exe"})) << c.what;
      EXPECT_EQ(read_file(folder / "Game" / "a" / "b.txt"), "x") << c.what;
    }
  }
}

// A second identical install finds every file current, makes no request and skips from 26 straight
// to 94.
TEST_F(InstallPipelineTest, AllFilesCurrentSkipsTheDownload) {
  auto m = per_file_manifest("1.0.0", {{"game.exe", "exe"}});
  ASSERT_TRUE(install(m).ok());
  std::size_t before = server_.requests().size();
  auto events_before = sink_.events().size();
  ASSERT_TRUE(install(m).ok());
  // No request at all: neither the package nor any file is fetched again.
  EXPECT_EQ(server_.requests().size(), before);
  auto events = sink_.events();
  std::vector<testing::ProgressEvent> rerun(events.begin() + static_cast<long>(events_before), events.end());
  // Only the events of the second install are compared; events_before cuts off those of the first.
  const std::vector<testing::ProgressEvent> expected = {
      event("prepare", 4, "Готовим папку установки"),   event("verify", 8, "Проверяем файлы клиента"),
      event("verify", 26, "Проверяем локальные файлы"), event("verify", 94, "Все файлы клиента актуальны"),
      event("verify", 99, "Проверяем файлы клиента"),   event("done", 100, "Клиент установлен")};
  EXPECT_EQ(rerun, expected);
}

// The files in the folder are hashed side by side; what is fetched again is
// still exactly what changed. Up to four downloads run at once, so the server
// may see their requests in any order.
TEST_F(InstallPipelineTest, ARerunOfALongListFetchesOnlyTheChangedFiles) {
  // game.exe plus 300 files under d/, 301 in all.
  std::vector<std::pair<std::string, std::string>> files = {{"game.exe", "exe"}};
  for (int i = 0; i < 300; ++i) files.emplace_back("d/f" + std::to_string(i) + ".txt", "v" + std::to_string(i));
  auto m = per_file_manifest("1.0.0", files);
  ASSERT_TRUE(install(m).ok());
  fs::remove_all(home_.data_dir() / "Cache");  // the rerun fetches what it needs afresh
  // Three changes: f250 gets new content, f7 is removed and f120 differs from "v120" only by case.
  write_file(game_ / "d" / "f250.txt", "changed");
  fs::remove(game_ / "d" / "f7.txt");
  // Only the case differs, and the digest check still finds it changed.
  write_file(game_ / "d" / "f120.txt", "V120");
  const std::size_t before = server_.requests().size();
  auto installed = install(m);
  ASSERT_TRUE(installed.ok()) << installed.error();
  std::vector<std::string> fetched;
  const auto requests = server_.requests();
  for (std::size_t i = before; i < requests.size(); ++i) fetched.push_back(requests[i].path);
  // Up to four downloads run at once, so requests are sorted before comparing.
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched,
            (std::vector<std::string>{"/files/1.0.0/d/f120.txt", "/files/1.0.0/d/f250.txt", "/files/1.0.0/d/f7.txt"}));
  EXPECT_EQ(read_file(game_ / "d" / "f250.txt"), "v250");
  // The removed file is fetched again and recorded with its hash.
  EXPECT_EQ(installed->file_hashes.at("d/f7.txt"), state::sha256_hex("v7"));
  const auto lines = log();
  // missing_bytes is 2 + 4 + 4: "v7" is 2 bytes, "v120" and "v250" 4 each.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "file_manifest_scan install_dir=" + game_.path().string() +
                          " total=301 missing=3 missing_bytes=" + std::to_string(2 + 4 + 4)),
            lines.end());
}

// The first install takes the full archive; the same version again is served from the cached
// archive, with still one request for it.
TEST_F(InstallPipelineTest, FullPackageThenCachedReinstallThenPatchFromTheInstalledVersion) {
  auto v1 = package_manifest("1.0.0", {{"game.exe", "exe 1"}, {"data/a.pak", "a"}});
  auto first = install(v1);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(read_file(game_ / "data" / "a.pak"), "a");
  EXPECT_EQ(first->package_sha256, v1.package_sha256);

  ASSERT_TRUE(install(v1).ok());  // same version, no patch: the cached archive serves it
  EXPECT_EQ(server_.request_count("/client-1.0.0.zip"), 1u);

  auto v2 = package_manifest("2.0.0", {{"game.exe", "exe 2"}, {"data/a.pak", "a"}});
  std::string patch = zip_of({{"game.exe", "exe 2"}, {"data/b.pak", "b"}});
  server_.serve("/patch.zip", body(patch));
  // Patches: one from 0.9.0, which does not match the installed 1.0.0, and two from 1.0.0, of
  // which only /patch.zip carries a digest matching its served bytes.
  v2.patches = {{"0.9.0", server_.url("/nothing.zip"), std::string(64, '1'), 1},
                {"1.0.0", server_.url("/patch.zip"), state::sha256_hex(patch), patch.size()},
                {"1.0.0", server_.url("/second.zip"), std::string(64, '2'), 1}};
  auto patched = install(v2);
  ASSERT_TRUE(patched.ok()) << patched.error();
  // The patch is fetched once and the full 2.0.0 archive never, so v2 came from the patch applied
  // to 1.0.0.
  EXPECT_EQ(server_.request_count("/patch.zip"), 1u);
  EXPECT_EQ(server_.request_count("/client-2.0.0.zip"), 0u);
  EXPECT_EQ(read_file(game_ / "game.exe"), "exe 2");
  EXPECT_EQ(read_file(game_ / "data" / "b.pak"), "b");
  // The patch is kept in the Cache folder under a name built from both versions.
  EXPECT_TRUE(fs::exists(home_.data_dir() / "Cache" / "QuenwickPatch-1.0.0-2.0.0.zip"));
}

// Pipes and devices where the client's files, the launcher's own files in the
// game folder and the cached downloads were: the scan counts them missing,
// and a repair on either road finishes and puts regular files in their places.
TEST_F(InstallPipelineTest, ARepairReplacesPipesAndDevicesStandingWhereFilesWere) {
  // Run once on each road: the full package and the per-file manifest.
  const std::vector<std::pair<std::string, std::string>> files = {{"game.exe", "exe"}, {"data/a.pak", "a"}};
  struct Road {
    const char* name;
    LauncherManifest manifest;
  };
  const Road roads[] = {{"full package", package_manifest("1.0.0", files)},
                        {"per file", per_file_manifest("1.0.1", files)}};
  // Removes the file and makes a FIFO with mode 0600 in its place.
  const auto pipe_at = [](const fs::path& path) {
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    ASSERT_TRUE(install(road.manifest).ok());
    pipe_at(game_ / "game.exe");
    fs::remove(game_ / "data" / "a.pak");
    // a.pak becomes a symlink to /dev/null, a device rather than a pipe.
    fs::create_symlink("/dev/null", game_ / "data" / "a.pak");
    // The launcher's own files in the game folder are replaced with pipes as well.
    pipe_at(game_ / uninstaller_file_name());
    pipe_at(game_ / kInstallMarkerName);
    // Each regular file in the cache becomes a pipe, so the repair cannot reuse any cached
    // download.
    for (const auto& entry : fs::recursive_directory_iterator(home_.data_dir() / "Cache")) {
      if (entry.is_regular_file()) pipe_at(entry.path());
    }

    // The scan and the repair run in a child process with a 20-second deadline; the child returns
    // one string joining the scan counts and the repair result, so a single comparison checks
    // both.
    auto outcome = qw::testing::run_in_child(
        [&] {
          auto record = state::load_installed_state();
          auto counts = scan_client_files(**record, game_.path());
          std::string text =
              counts ? fmt::format("missing={} modified={}", counts->missing, counts->modified) : counts.error();
          auto repaired = install(road.manifest);
          return text + ", " + (repaired ? std::string("repaired") : repaired.error());
        },
        {.deadline = std::chrono::seconds(20)});
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    // Only the two client files count as missing and none as modified, and the repair succeeds.
    EXPECT_EQ(*outcome, "missing=2 modified=0, repaired");
    for (const auto& name : {std::string("game.exe"), std::string("data/a.pak"), uninstaller_file_name(),
                             std::string(kInstallMarkerName)}) {
      // symlink_status is used so that a symlink left at a.pak would not pass as a regular file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game_ / name))) << name;
    }
    EXPECT_EQ(read_file(game_ / "game.exe"), "exe");
    EXPECT_EQ(read_file(game_ / "data" / "a.pak"), "a");
  }
}

// A full package is built with an entry "a/../b.txt", which the record keeps as written.
TEST_F(InstallPipelineTest, APerFileUpdatePassesOverRecordedNamesThatClimbAndStillRefusesOtherUnsafeNames) {
  qw::testing::TempFolder zips;
  ASSERT_TRUE(qw::testing::write_zip_archive(zips / "c.zip", {{"game.exe", "exe 1"}, {"a/../b.txt", "b"}}).ok());
  auto full = install(archive_manifest("1.0.0", read_file(zips / "c.zip")));
  ASSERT_TRUE(full.ok()) << full.error();
  // The record keeps "a/../b.txt" exactly as the archive names it.
  ASSERT_EQ(full->files, (std::vector<std::string>{"game.exe", "a/../b.txt"}));

  auto per_file = install(per_file_manifest("2.0.0", {{"game.exe", "exe 2"}}));
  ASSERT_TRUE(per_file.ok()) << per_file.error();
  EXPECT_EQ(per_file->files, std::vector<std::string>{"game.exe"});
  // The per-file update drops the climbing name from the record but leaves the file it points at
  // on disk.
  EXPECT_TRUE(fs::exists(game_ / "b.txt"));  // passed over, not deleted

  struct Case {
    std::string recorded;
    std::optional<std::string> error;  // none: passed over
  };
  // Names that climb with "..", with either slash, are passed over, while "./", an empty segment
  // and an absolute path make the install fail with the unsafe-path message.
  const std::vector<Case> cases = {
      {"sub\\..\\c.txt", std::nullopt},
      {"x/../../c.txt", std::nullopt},
      {"./c.txt", "Небезопасный путь файла клиента: ./c.txt"},
      {"a//c.txt", "Небезопасный путь файла клиента: a//c.txt"},
      {"/c.txt", "Небезопасный путь файла клиента: /c.txt"},
  };
  for (const auto& c : cases) {
    // Each case rewrites installed.json, so the next install reads this list as the previous
    // install's record.
    state::InstalledState record = *per_file;
    record.files = {"game.exe", c.recorded};
    ASSERT_TRUE(state::save_installed_state(home_.data_dir() / "installed.json", record).ok());
    // The same 2.0.0 manifest each time, so the recorded name that is not in it is the one the
    // install must pass over or refuse.
    auto installed = install(per_file_manifest("2.0.0", {{"game.exe", "exe 2"}}));
    if (c.error) {
      ASSERT_FALSE(installed.ok()) << c.recorded;
      EXPECT_EQ(installed.error(), *c.error);
    } else {
      EXPECT_TRUE(installed.ok()) << c.recorded << ": " << installed.error();
    }
  }
}

// The archive holds the uninstaller and the marker at the top level plus a client file of the
// uninstaller's name in sub/.
TEST_F(InstallPipelineTest, TheLaunchersOwnFilesInAPackageStayOutOfTheRecordOnEveryRoad) {
  const std::string uninstaller = uninstaller_file_name();
  const std::string marker(kInstallMarkerName);
  qw::testing::TempFolder zips;
  ASSERT_TRUE(qw::testing::write_zip_archive(zips / "c.zip", {{"game.exe", "exe 1"},
                                                              {uninstaller, "packaged copy"},
                                                              {marker, "packaged marker"},
                                                              {"sub/" + uninstaller, "client's own"}})
                  .ok());
  auto full = install(archive_manifest("1.0.0", read_file(zips / "c.zip")));
  ASSERT_TRUE(full.ok()) << full.error();
  // Only the top-level uninstaller and marker stay out of the record; the copy in sub/ is a client
  // file.
  EXPECT_EQ(full->files, (std::vector<std::string>{"game.exe", "sub/" + uninstaller}));
  EXPECT_EQ(full->file_hashes.size(), 2u);
  auto after_full = scan_client_files(*full, game_.path());
  ASSERT_TRUE(after_full.ok()) << after_full.error();
  EXPECT_EQ(after_full->missing + after_full->modified, 0u);

  // On the per-file road the manifest lists the uninstaller and the marker too.
  auto per_file = install(per_file_manifest("2.0.0", {{"game.exe", "exe 2"}, {uninstaller, "u"}, {marker, "m"}}));
  ASSERT_TRUE(per_file.ok()) << per_file.error();
  EXPECT_EQ(per_file->files, std::vector<std::string>{"game.exe"});
  EXPECT_EQ(per_file->file_hashes.size(), 1u);
  // Neither launcher file is requested, and the files on disk are the launcher's: the marker holds
  // kInstallMarkerText and the uninstaller is not the served "u".
  EXPECT_EQ(requests_under("/files/2.0.0/" + uninstaller), 0u);
  EXPECT_EQ(requests_under("/files/2.0.0/" + marker), 0u);
  EXPECT_EQ(read_file(game_ / marker), kInstallMarkerText);
  EXPECT_NE(read_file(game_ / uninstaller), "u");
  auto after_per_file = scan_client_files(*per_file, game_.path());
  ASSERT_TRUE(after_per_file.ok()) << after_per_file.error();
  EXPECT_EQ(after_per_file->missing + after_per_file->modified, 0u);
}

// The record belongs to the fixture's game folder, so an install into another folder cannot patch
// from it.
TEST_F(InstallPipelineTest, ARecordForAnotherFolderGivesNoPatch) {
  ASSERT_TRUE(install(package_manifest("1.0.0", {{"game.exe", "exe 1"}})).ok());
  qw::testing::TempFolder other;
  auto v2 = package_manifest("2.0.0", {{"game.exe", "exe 2"}});
  // The patch carries a digest that was never served, but it is never requested anyway.
  v2.patches = {{"1.0.0", server_.url("/patch.zip"), std::string(64, '1'), 1}};
  auto installed = install(v2, (other / "Game").string());
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(server_.request_count("/patch.zip"), 0u);
  EXPECT_EQ(read_file(other / "Game" / "game.exe"), "exe 2");
  EXPECT_EQ(read_file(game_ / "game.exe"), "exe 1");  // the other folder is left alone
}

// A folder of only spaces counts as not chosen: the call fails after the two opening log lines,
// creates no Cache folder and releases the guard.
TEST_F(InstallPipelineTest, ABlankFolderFailsAfterThePackageLineAndCreatesNothing) {
  auto m = per_file_manifest("1.0.0", {{"game.exe", "exe"}});
  auto refused = install(m, "   ");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Сначала выберите папку установки");
  EXPECT_FALSE(fs::exists(home_.data_dir() / "Cache"));
  // Exactly three lines: the version, the package line and the error.
  EXPECT_EQ(log(),
            (std::vector<std::string>{"install_update version=1.0.0 install_dir=   ",
                                      "install_update_package version=1.0.0 files=1 bytes=3 file_manifest=true",
                                      "install_update_error version=1.0.0 err=Сначала выберите папку установки"}));
  // The guard is released, so a later install with a real folder succeeds.
  EXPECT_FALSE(operation_busy_now());
  EXPECT_TRUE(install(m).ok());
}

// The first install holds the guard while its game.exe request is held; a second install started
// then must be refused.
TEST_F(InstallPipelineTest, ASecondInstallWhileOneRunsIsRefusedAtOnceAndTheFirstFinishes) {
  auto m = per_file_manifest("1.0.0", {{"game.exe", "exe"}});
  ServedResponse held = body("exe");
  held.held = true;
  server_.serve("/files/1.0.0/game.exe", held);
  Result<state::InstalledState> first;
  // first is written on the thread and read only after join.
  std::thread running([&] { first = install(m); });
  server_.wait_for_requests("/files/1.0.0/game.exe", 1);

  testing::RecordingSink other_sink;
  // Uses another sink so that the refused call's events can be checked apart from the running
  // install's.
  auto second = install_update(other_sink, m, game_.path().string());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Операция уже выполняется. Дождитесь завершения.");
  // The refusal comes before any progress event is sent.
  EXPECT_TRUE(other_sink.events().empty());
  server_.release_held();
  running.join();
  ASSERT_TRUE(first.ok()) << first.error();
  auto lines = log();
  // The refusal is logged with the same message it returns.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "install_update_error version=1.0.0 err=Операция уже выполняется. Дождитесь завершения."),
            lines.end());
  // Once the first install has finished, the guard is clear and a new install runs.
  EXPECT_FALSE(operation_busy_now());
  EXPECT_TRUE(install(m).ok());
}

// Version 2.0.0 lists game.exe with a digest of 64 'a' characters, which the served content cannot
// match.
TEST_F(InstallPipelineTest, AFailedDownloadClearsTheGuardAndKeepsTheOldRecord) {
  auto m = per_file_manifest("1.0.0", {{"game.exe", "exe"}});
  ASSERT_TRUE(install(m).ok());
  auto bad = per_file_manifest("2.0.0", {{"game.exe", "exe 2"}});
  bad.packages["default"].file_manifest->files[0].sha256 = std::string(64, 'a');
  auto failed = install(bad);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().starts_with("Файл клиента не прошёл проверку: game.exe")) << failed.error();
  // The failure releases the guard and leaves installed.json at version 1.0.0.
  EXPECT_FALSE(operation_busy_now());
  auto record = state::load_installed_state();
  ASSERT_TRUE(record.ok() && record->has_value());
  EXPECT_EQ((*record)->version, "1.0.0");
}

}  // namespace
}  // namespace qw::install
