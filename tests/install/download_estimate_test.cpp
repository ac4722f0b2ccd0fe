/*
 * Tests estimate_download, which returns the bytes and the file count that installing a manifest
 * into a folder would fetch, and writes one log line for each estimate that succeeds. The first
 * test runs a table of cases over the three roads: per-file, patch and whole package. It checks
 * the answer and the log line that each case leaves. The second test serves real files on the
 * local publisher, runs the estimate and then the per-file install on the same manifest, and
 * compares the file count with the requests that the install made. It also checks that both refuse
 * a conflicting manifest with the same message.
 */
#include "install/download_estimate.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "install/install_pipeline.hpp"
#include "install/uninstaller.hpp"
#include "state/installed_state.hpp"
#include "state/state.hpp"
#include "support/log_lines.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"
#include "update_test_support.hpp"

namespace qw::install {
namespace {

namespace fs = std::filesystem;
using manifest::FileEntry;
using manifest::LauncherManifest;
using qw::testing::write_file;
using testing::body;
using testing::file_entry;

// package_size is 1000, so every case that falls back to the package expects exactly 1000 bytes
// and one file.
LauncherManifest base_manifest(const std::string& version) {
  LauncherManifest m;
  m.version = version;
  m.package_url = "https://cdn.example/client.zip";
  m.package_sha256 = std::string(64, '0');
  m.package_size = 1000;
  m.entry_point = "game.exe";
  return m;
}

// Puts the list under the "default" package as its file manifest. That package declares size 0, so
// the per-file answers come only from the listed sizes.
LauncherManifest per_file(std::vector<FileEntry> files, const std::string& base_url = "https://cdn.example/files/") {
  LauncherManifest m = base_manifest("2.0.0");
  m.packages["default"] = {
      m.package_url, m.package_sha256, 0, m.entry_point, {}, manifest::FileManifest{base_url, std::move(files)}};
  return m;
}

// Casts each char to unsigned char before std::toupper, because passing a negative char is
// undefined. The upper-cased digests check that digests are compared without regard to case.
std::string upper_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Overrides the size that file_entry took from the content, so a case can declare, for example, 10
// bytes for the one-byte content "a" and trace the sums by the declared sizes alone.
FileEntry entry(std::string path, const std::string& content, std::uint64_t size) {
  FileEntry listed = file_entry(std::move(path), content);
  listed.size = size;
  return listed;
}

// home_ isolates the data folder that holds installed.json and logs/launcher.log, which the
// estimate reads and writes. game_ is the folder that some cases pass in.
class DownloadEstimateTest : public ::testing::Test {
 protected:
  void save_record(const state::InstalledState& record) const {
    ASSERT_TRUE(state::save_installed_state(home_.data_dir() / "installed.json", record).ok());
  }
  std::vector<std::string> log() const { return qw::testing::logged_messages(home_.data_dir()); }

  qw::testing::IsolatedDataHome home_;
  qw::testing::TempFolder game_;
};

TEST_F(DownloadEstimateTest, FollowsTheRoadsByTheDeclaredSizes) {
  qw::testing::TempFolder recorded;  // the record's own folder
  write_file(recorded / "a.txt", "a");
  write_file(game_ / "a.txt", "a");
  // A directory at a listed file's name does not count as current, so b.txt still adds its 20
  // bytes in the given-folder case.
  fs::create_directories(game_ / "b.txt");  // a folder where a file belongs
  // Declared sizes 10, 20 and 0. With nothing to compare against, all three count: 30 bytes, 3
  // files. A zero-byte file still counts as a file. A folder holding a current a.txt drops it: 20
  // bytes, 2 files.
  auto files = per_file({entry("a.txt", "a", 10), entry("b.txt", "b", 20), entry("c.txt", "c", 0)});
  files.packages["default"].file_manifest->files[0].sha256 = upper_case(state::sha256_hex("a"));
  auto patched = base_manifest("2.0.0");
  // Two patches from 1.0.0; the case expects 70 bytes, so the first one listed is the one the
  // estimate takes.
  patched.patches = {{"1.0.0", "https://cdn.example/p1.zip", std::string(64, '1'), 70},
                     {"1.0.0", "https://cdn.example/p2.zip", std::string(64, '2'), 80}};
  auto same_version = patched;
  same_version.version = "1.0.0";
  // UINT64_MAX plus 2 would wrap around to 1; the expected answer is UINT64_MAX, so the sum
  // saturates.
  auto huge = per_file({entry("a.txt", "a", UINT64_MAX), entry("b.txt", "b", 2)});
  // sub/b.txt and sub\b.txt name one path and are counted once. The uninstaller and
  // .quenwick_game_install are not counted, which leaves 10 + 20 = 30 bytes in 2 files.
  auto repeated = per_file({entry("a.txt", "a", 10), entry("sub/b.txt", "b", 20), entry("sub\\b.txt", "b", 20),
                            entry("QuenwickGameUninstaller", "u", 40), entry(".quenwick_game_install", "m", 80)});

  struct Case {
    const char* what;
    std::optional<std::string> record_dir;  // an installed record of version 1.0.0 for this folder
    const LauncherManifest* manifest;
    std::string install_dir;
    DownloadEstimate answer;
    std::string log_line;
  };
  const std::string game = game_.path().string();
  // The first case passes a folder of one space, and the log shows <empty>, so a blank folder is
  // treated as none. In the "patch" case, a record made with a trailing "/" still matches the
  // given folder.
  const std::vector<Case> cases = {
      {"per-file, no folder, no record: every file",
       std::nullopt,
       &files,
       " ",
       {30, 3},
       "estimate_download version=2.0.0 files=3 bytes=30 install_dir=<empty>"},
      {"per-file, blank folder: the record's folder is looked into",
       recorded.path().string(),
       &files,
       "",
       {20, 2},
       "estimate_download version=2.0.0 files=2 bytes=20 install_dir=" + recorded.path().string()},
      {"per-file, given folder: upper-case digest current, folder and missing file counted",
       std::nullopt,
       &files,
       game,
       {20, 2},
       "estimate_download version=2.0.0 files=2 bytes=20 install_dir=" + game},
      {"patch from the recorded version: the first listed",
       game + "/",
       &patched,
       game,
       {70, 1},
       "estimate_download_patch version=2.0.0 from=1.0.0 bytes=70"},
      {"a record for another folder is ignored",
       recorded.path().string(),
       &patched,
       game,
       {1000, 1},
       "estimate_download_package version=2.0.0 bytes=1000"},
      {"installed version already the manifest's: the package",
       game,
       &same_version,
       game,
       {1000, 1},
       "estimate_download_package version=1.0.0 bytes=1000"},
      {"per-file sizes beyond 2^64 stop at the largest value",
       std::nullopt,
       &huge,
       "",
       {UINT64_MAX, 2},
       "estimate_download version=2.0.0 files=2 bytes=18446744073709551615 install_dir=<empty>"},
      {"a file listed twice counts once, the launcher's own files not at all",
       std::nullopt,
       &repeated,
       "",
       {30, 2},
       "estimate_download version=2.0.0 files=2 bytes=30 install_dir=<empty>"},
  };
  // Clears the record and the log before each case, so log() holds only this case's line and a
  // record from an earlier case cannot leak in.
  for (const auto& c : cases) {
    fs::remove(home_.data_dir() / "installed.json");
    fs::remove(home_.data_dir() / "logs" / "launcher.log");
    if (c.record_dir) {
      state::InstalledState record;
      record.version = "1.0.0";
      record.install_dir = *c.record_dir;
      save_record(record);
    }
    // When the folder is blank, the folder named in the record is looked into instead, as the
    // second case traces: 20 bytes, 2 files.
    auto answer = estimate_download(*c.manifest, c.install_dir);
    ASSERT_TRUE(answer.ok()) << c.what << ": " << answer.error();
    EXPECT_EQ(answer->bytes, c.answer.bytes) << c.what;
    EXPECT_EQ(answer->files, c.answer.files) << c.what;
    // Exactly one log line per successful estimate.
    EXPECT_EQ(log(), std::vector<std::string>{c.log_line}) << c.what;
  }
}

// The estimate counts exactly the files that the per-file install then
// downloads (cache empty), and fails where the install fails, with its message.
TEST_F(DownloadEstimateTest, CountsWhatThePerFileInstallFetchesAndFailsWhereItFails) {
  qw::testing::NoProxyEnvironment no_proxy;
  qw::testing::PublisherServer server;
  // The uninstaller is served too, so a case that lists it would show up as an extra request if
  // the install fetched it.
  const std::vector<std::pair<std::string, std::string>> served = {
      {"game.exe", "exe"}, {"a.txt", "a"}, {"c.txt", "c"}, {"sub/c.txt", "c"}, {uninstaller_file_name(), "u"}};
  for (const auto& [name, content] : served) server.serve("/files/" + name, body(content));
  auto listed = [](const std::string& path, const std::string& content) {
    return entry(path, content, content.size());
  };
  // The same file as sub/c.txt, with the other separator and an upper-case digest, so the estimate
  // and the install must both see one file.
  FileEntry again = listed("sub\\c.txt", "c");
  again.sha256 = upper_case(again.sha256);
  struct Case {
    const char* what;
    std::vector<FileEntry> files;
    std::optional<std::string> error;  // none: both succeed
  };
  const std::vector<Case> cases = {
      {"one file current, the others missing", {listed("game.exe", "exe"), listed("a.txt", "a"), listed("c.txt", "c")}},
      {"a file listed again, in the other separator form, with its digest in upper case",
       {listed("game.exe", "exe"), listed("sub/c.txt", "c"), again}},
      {"the launcher's uninstaller listed", {listed("game.exe", "exe"), listed(uninstaller_file_name(), "u")}},
      {"one file under two digests",
       {listed("game.exe", "exe"), listed("a.txt", "a"), listed("c.txt", "c"), listed("c.txt", "C")},
       "В fileManifest файл указан дважды с разными sha256: c.txt"},
  };
  // Each case gets a fresh folder and an empty Cache, so the install has to download everything
  // that it does not find current.
  for (const auto& c : cases) {
    qw::testing::TempFolder folder;
    const std::string game = (folder / "Game").string();
    // a.txt is already current in the folder, so in the first case only game.exe and c.txt are
    // fetched: 2 requests and an estimate of 2 files.
    write_file(folder / "Game" / "a.txt", "a");
    fs::remove_all(home_.data_dir() / "Cache");
    fs::remove(home_.data_dir() / "installed.json");
    fs::remove(home_.data_dir() / "logs" / "launcher.log");
    // Points the file manifest at the local server, so the install really downloads and every
    // fetch shows up in server.requests().
    auto m = per_file(c.files, server.url("/files/"));

    auto estimate = estimate_download(m, game);
    EXPECT_EQ(log().size(), c.error ? 0U : 1U) << c.what;  // a failed estimate logs nothing
    // Counts only the requests made by this case's install, because the server keeps every request
    // across all cases.
    const std::size_t before = server.requests().size();
    testing::RecordingSink sink;
    auto installed = install_update(sink, m, game);
    const std::size_t fetched = server.requests().size() - before;
    if (c.error) {
      ASSERT_FALSE(estimate.ok()) << c.what;
      EXPECT_EQ(estimate.error(), *c.error) << c.what;
      ASSERT_FALSE(installed.ok()) << c.what;
      EXPECT_EQ(installed.error(), *c.error) << c.what;
      // The same refusal with no folder at all: the duplicate check does not depend on reading any
      // folder.
      auto without_folder = estimate_download(m, "");
      ASSERT_FALSE(without_folder.ok()) << c.what;
      EXPECT_EQ(without_folder.error(), *c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(estimate.ok()) << c.what << ": " << estimate.error();
    ASSERT_TRUE(installed.ok()) << c.what << ": " << installed.error();
    // The estimated file count must equal the number of requests the install made.
    EXPECT_EQ(estimate->files, fetched) << c.what;
  }
}

}  // namespace
}  // namespace qw::install
