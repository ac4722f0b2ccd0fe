// The player's journeys through the real launcher window under Xvfb, each
// from a fresh data folder: what the page shows at every step and what lies on
// disk afterwards. Screenshots of the key screens go to screenshot_folder().
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "journey_window.hpp"
#include "support/manifest_signer.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"
#include "support/test_signing_key.hpp"

namespace qw::shell::window::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const json kManifest = {
    {"version", "2.0.0"},
    {"packageUrl", "https://cdn.example/client.zip"},
    {"packageSha256", std::string(64, 'a')},
    {"packageSize", 1048576},
    {"entryPoint", "client/game.swf"},
};

class JourneyTest : public ::testing::Test {
 protected:
  JourneyTest() {
    ::chmod(runtime_.path().c_str(), 0700);
    server_.serve_text("/manifest.json", qw::testing::sign_manifest(kManifest)->dump());
    qw::testing::write_file(data_.data_dir() / "settings.json", "{\n  \"installDir\": \"\",\n  \"manifestSource\": " +
                                                                    json(server_.url("/manifest.json")).dump() + "\n}");
  }

  std::map<std::string, std::string> environment() const {
    return {
        {"XDG_RUNTIME_DIR", runtime_.path().string()},
        {"QW_TEST_MANIFEST_PUBLIC_KEY", std::string(qw::testing::kTestManifestPublicKey)},
        {"QW_TEST_FOLDER_ANSWER", install_dir().string()},
        {"ASAN_OPTIONS", "detect_leaks=0"},
        {"UBSAN_OPTIONS", "print_stacktrace=1"},
        {"NO_AT_BRIDGE", "1"},
    };
  }

  fs::path install_dir() const { return games_.path() / "Quenwick"; }

  std::unique_ptr<JourneyWindow> open_window(const std::string& journey) {
    return std::make_unique<JourneyWindow>(journey, scripts_.path(), environment());
  }

  qw::testing::NoProxyEnvironment no_proxy_;
  qw::testing::IsolatedDataHome data_;
  qw::testing::TempFolder runtime_;
  qw::testing::TempFolder scripts_;
  qw::testing::TempFolder games_;
  qw::testing::PublisherServer server_;
};

TEST_F(JourneyTest, FirstStartChoosesTheFolder) {
  auto window = open_window("first-start");
  json first = window->step("return await shown();");
  EXPECT_EQ(first["headline"], "Выберите папку и установите клиент.");
  EXPECT_EQ(first["buttons"]["install"]["enabled"], false);
  window->screenshot("no-folder");

  json chosen = window->step(
      "await press('Выбрать'); await until(() => screen().buttons.install.enabled, 'install'); return await shown();");
  EXPECT_EQ(chosen["folder"], install_dir().string());
  EXPECT_EQ(chosen["buttons"]["install"]["enabled"], true);
  window->screenshot("folder-chosen");
}

}  // namespace
}  // namespace qw::shell::window::testing
