#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "shell_test_support.hpp"
#include "state/data_folder.hpp"
#include "state/installed_state.hpp"
#include "support/temp_folder.hpp"

namespace qw::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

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

TEST_F(InstallCommandsTest, InspectClientNeedsItsFolderArgument) {
  auto answer = call("inspect_client", json::object());
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), "invalid args `installDir` for command `inspect_client`: missing required key installDir");
}

}  // namespace
}  // namespace qw::shell
