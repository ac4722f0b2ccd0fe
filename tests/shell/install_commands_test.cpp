/*
 * Drives the install commands in process through the CommandTest helpers. A saved installed-state
 * record under an isolated data home gives inspect_client something to hash, and estimate_download
 * gets a manifest built in the test. save_record writes installed.json into this test's data
 * folder before any command is dispatched. The tests check the JSON answers, the log lines written
 * under the data home, the argument errors, and which thread an answer comes from.
 */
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

// Joins the shared command harness (call, context) with a gtest fixture. Members are built for
// each test, so every test has a data home and game folder of its own.
class InstallCommandsTest : public testing::CommandTest, public ::testing::Test {
 protected:
  void save_record(const state::InstalledState& record) const {
    // Writes the record where the commands read installed state. ASSERT_TRUE inside a void helper
    // returns only from the helper, so a failed save is recorded and the test goes on.
    ASSERT_TRUE(state::save_installed_state(home_.data_dir() / "installed.json", record).ok());
  }

  qw::testing::IsolatedDataHome home_;
  qw::testing::TempFolder game_;
};

TEST_F(InstallCommandsTest, InspectClientScansOffTheMainThreadWhileShortCommandsStillAnswer) {
  // A sparse gigabyte: hashing it takes a while, reading it costs no disk.
  fs::path big = game_ / "big.pak";
  { std::ofstream(big, std::ios::binary); }
  // 1 << 30 is 1,073,741,824 bytes. resize_file extends the empty file without writing any data.
  fs::resize_file(big, std::uint64_t{1} << 30);
  state::InstalledState record;
  record.version = "1.0.0";
  record.install_dir = game_.path().string();
  record.files = {"big.pak"};
  // One recorded file with its recorded hash. The scan below reports it as modified, so the answer
  // is damaged with modified 1 and missing 0.
  record.file_hashes = {{"big.pak", std::string(64, '0')}};
  save_record(record);

  testing::AnswerBox inspect;
  CommandInvocation scan{"inspect_client", json{{"installDir", ""}}, inspect.responder()};
  // dispatch_command returns once the command is handed off. The answer arrives through the
  // AnswerBox responder, which the test waits on below.
  ASSERT_TRUE(dispatch_command(context(), scan));
  auto state = call("load_launcher_state", json::object());  // answered on this thread meanwhile
  ASSERT_TRUE(state->ok()) << state->error();
  // The scan is still hashing the gigabyte after the short command has answered, so the box must
  // still be empty here.
  EXPECT_FALSE(inspect.answered());

  auto health = inspect.wait();
  ASSERT_TRUE(health.ok()) << health.error();
  EXPECT_EQ(*health, R"({"status":"damaged","message":"Клиент повреждён. Нажмите \"Исправить клиент\".","missing":0,)"
                     R"("modified":1})");
  // An answer from another thread shows that the scan ran off the calling thread.
  EXPECT_NE(inspect.answered_on, std::this_thread::get_id());
}

// The roads themselves are the estimate's own tests (tests/install); here the
// command's answer.
TEST_F(InstallCommandsTest, EstimateDownloadAnswersBytesThenFiles) {
  manifest::LauncherManifest m;
  m.version = "2.0.0";
  m.packages["default"].entry_point = "game.exe";
  m.packages["default"].file_manifest =
      manifest::FileManifest{"https://cdn.example/files/",
                             {{"game.exe", state::sha256_hex("e"), 10, ""}, {"a.txt", state::sha256_hex("a"), 20, ""}}};
  // Both files count, 10 + 20 = 30 bytes over 2 files, in the answer and in the single log line.
  auto answer = call("estimate_download", json{{"manifest", manifest::launcher_manifest_json(m)}, {"installDir", ""}});
  ASSERT_TRUE(answer->ok()) << answer->error();
  EXPECT_EQ(**answer, R"({"bytes":30,"files":2})");
  EXPECT_EQ(qw::testing::logged_messages(home_.data_dir()),
            std::vector<std::string>{"estimate_download version=2.0.0 files=2 bytes=30 install_dir=<empty>"});
}

TEST_F(InstallCommandsTest, EstimateDownloadFailsWithTheValidationMessageAndLogsNothing) {
  // A default manifest fails validation. The command must return exactly validate_manifest's error
  // and log nothing, so validation runs before the log line.
  manifest::LauncherManifest m;  // no version
  auto answer = call("estimate_download", json{{"manifest", manifest::launcher_manifest_json(m)}, {"installDir", ""}});
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), manifest::validate_manifest(m).error());
  EXPECT_TRUE(qw::testing::logged_messages(home_.data_dir()).empty());
}

TEST_F(InstallCommandsTest, InspectClientNeedsItsFolderArgument) {
  // With an empty args object, the argument reader names both the missing key and the command in
  // its error.
  auto answer = call("inspect_client", json::object());
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), "invalid args `installDir` for command `inspect_client`: missing required key installDir");
}

}  // namespace
}  // namespace qw::shell
