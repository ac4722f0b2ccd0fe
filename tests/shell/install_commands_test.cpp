#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "manifest/manifest.hpp"
#include "shell_test_support.hpp"
#include "state/installed_state.hpp"
#include "state/state.hpp"
#include "support/log_lines.hpp"
#include "support/temp_folder.hpp"

namespace qw::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qw::testing::write_file;

class InstallCommandsTest : public testing::CommandTest, public ::testing::Test {
 protected:
  void save_record(const state::InstalledState& record) const {
    ASSERT_TRUE(state::save_installed_state(home_.data_dir() / "installed.json", record).ok());
  }

  qw::testing::IsolatedDataHome home_;
  qw::testing::TempFolder game_;
};

TEST_F(InstallCommandsTest, InspectClientScansOffTheMainThreadWhileShortCommandsStillAnswer) {
  // A sparse gigabyte: hashing it takes a while, reading it costs no disk.
  fs::path big = game_ / "big.pak";
  { std::ofstream(big, std::ios::binary); }
  fs::resize_file(big, std::uint64_t{1} << 30);
  state::InstalledState record;
  record.version = "1.0.0";
  record.install_dir = game_.path().string();
  record.files = {"big.pak"};
  record.file_hashes = {{"big.pak", std::string(64, '0')}};
  save_record(record);

  testing::AnswerBox inspect;
  CommandInvocation scan{"inspect_client", json{{"installDir", ""}}, inspect.responder()};
  ASSERT_TRUE(dispatch_command(context(), scan));
  auto state = call("load_launcher_state", json::object());  // answered on this thread meanwhile
  ASSERT_TRUE(state->ok()) << state->error();
  EXPECT_FALSE(inspect.answered());

  auto health = inspect.wait();
  ASSERT_TRUE(health.ok()) << health.error();
  EXPECT_EQ(*health, R"({"status":"damaged","message":"Клиент повреждён. Нажмите \"Исправить клиент\".","missing":0,)"
                     R"("modified":1})");
  EXPECT_NE(inspect.answered_on, std::this_thread::get_id());
}

manifest::LauncherManifest base_manifest(const std::string& version) {
  manifest::LauncherManifest m;
  m.version = version;
  m.package_url = "https://cdn.example/client.zip";
  m.package_sha256 = std::string(64, '0');
  m.package_size = 1000;
  m.entry_point = "game.exe";
  return m;
}

manifest::LauncherManifest per_file(std::vector<manifest::FileEntry> files) {
  manifest::LauncherManifest m = base_manifest("2.0.0");
  m.packages["default"] = {m.package_url,
                           m.package_sha256,
                           0,
                           m.entry_point,
                           {},
                           manifest::FileManifest{"https://cdn.example/files/", std::move(files)}};
  return m;
}

manifest::FileEntry entry(std::string path, const std::string& content, std::uint64_t size) {
  return {std::move(path), state::sha256_hex(content), size, ""};
}

TEST_F(InstallCommandsTest, EstimateDownloadFollowsTheRoadsByTheDeclaredSizes) {
  qw::testing::TempFolder recorded;  // the record's own folder
  write_file(recorded / "a.txt", "a");
  write_file(game_ / "a.txt", "a");
  fs::create_directories(game_ / "b.txt");  // a folder where a file belongs
  auto upper = state::sha256_hex("a");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto files = per_file({entry("a.txt", "a", 10), entry("b.txt", "b", 20), entry("c.txt", "c", 0)});
  files.packages["default"].file_manifest->files[0].sha256 = upper;
  auto patched = base_manifest("2.0.0");
  patched.patches = {{"1.0.0", "https://cdn.example/p1.zip", std::string(64, '1'), 70},
                     {"1.0.0", "https://cdn.example/p2.zip", std::string(64, '2'), 80}};
  auto same_version = patched;
  same_version.version = "1.0.0";
  auto huge = per_file({entry("a.txt", "a", UINT64_MAX), entry("b.txt", "b", 2)});
  auto repeated = per_file({entry("a.txt", "a", 10), entry("sub/b.txt", "b", 20), entry("sub\\b.txt", "b", 20),
                            entry("QuenwickGameUninstaller", "u", 40), entry(".quenwick_game_install", "m", 80)});

  struct Case {
    const char* what;
    std::optional<std::string> record_dir;  // an installed record of version 1.0.0 for this folder
    const manifest::LauncherManifest* manifest;
    std::string install_dir;
    std::string answer;
    std::string log_line;
  };
  const std::string game = game_.path().string();
  const std::vector<Case> cases = {
      {"per-file, no folder, no record: every file", std::nullopt, &files, " ", R"({"bytes":30,"files":3})",
       "estimate_download version=2.0.0 files=3 bytes=30 install_dir=<empty>"},
      {"per-file, blank folder: the record's folder is looked into", recorded.path().string(), &files, "",
       R"({"bytes":20,"files":2})",
       "estimate_download version=2.0.0 files=2 bytes=20 install_dir=" + recorded.path().string()},
      {"per-file, given folder: upper-case digest current, folder and missing file counted", std::nullopt, &files, game,
       R"({"bytes":20,"files":2})", "estimate_download version=2.0.0 files=2 bytes=20 install_dir=" + game},
      {"patch from the recorded version: the first listed", game + "/", &patched, game, R"({"bytes":70,"files":1})",
       "estimate_download_patch version=2.0.0 from=1.0.0 bytes=70"},
      {"a record for another folder is ignored", recorded.path().string(), &patched, game,
       R"({"bytes":1000,"files":1})", "estimate_download_package version=2.0.0 bytes=1000"},
      {"installed version already the manifest's: the package", game, &same_version, game,
       R"({"bytes":1000,"files":1})", "estimate_download_package version=1.0.0 bytes=1000"},
      {"per-file sizes beyond 2^64 stop at the largest value", std::nullopt, &huge, "",
       R"({"bytes":18446744073709551615,"files":2})",
       "estimate_download version=2.0.0 files=2 bytes=18446744073709551615 install_dir=<empty>"},
      {"a file listed twice counts once, the launcher's own files not at all", std::nullopt, &repeated, "",
       R"({"bytes":30,"files":2})", "estimate_download version=2.0.0 files=2 bytes=30 install_dir=<empty>"},
  };
  for (const auto& c : cases) {
    fs::remove(home_.data_dir() / "installed.json");
    fs::remove(home_.data_dir() / "logs" / "launcher.log");
    if (c.record_dir) {
      state::InstalledState record;
      record.version = "1.0.0";
      record.install_dir = *c.record_dir;
      save_record(record);
    }
    auto answer = call("estimate_download", json{{"manifest", manifest::launcher_manifest_json(*c.manifest)},
                                                 {"installDir", c.install_dir}});
    ASSERT_TRUE(answer->ok()) << c.what << ": " << answer->error();
    EXPECT_EQ(**answer, c.answer) << c.what;
    EXPECT_EQ(qw::testing::logged_messages(home_.data_dir()), std::vector<std::string>{c.log_line}) << c.what;
  }
}

TEST_F(InstallCommandsTest, EstimateDownloadFailsWithTheValidationMessageAndLogsNothing) {
  auto m = base_manifest("");
  auto answer = call("estimate_download", json{{"manifest", manifest::launcher_manifest_json(m)}, {"installDir", ""}});
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), manifest::validate_manifest(m).error());
  EXPECT_TRUE(qw::testing::logged_messages(home_.data_dir()).empty());
}

TEST_F(InstallCommandsTest, InspectClientNeedsItsFolderArgument) {
  auto answer = call("inspect_client", json::object());
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), "invalid args `installDir` for command `inspect_client`: missing required key installDir");
}

}  // namespace
}  // namespace qw::shell
