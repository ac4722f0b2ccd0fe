// The install commands through the headless driver as a real process,
// against the local publisher, with real files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "manifest/manifest.hpp"
#include "shell_test_support.hpp"
#include "state/state.hpp"
#include "support/child_process.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"

namespace qw::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qw::testing::read_file;
using qw::testing::ServedResponse;

// Sets up, for each test, a data home, a proxy-free environment, a local publisher and a game
// folder. The driver runs as a separate process on request lines built here.
class InstallJourneyTest : public ::testing::Test {
 protected:
  // A per-file manifest of the files, served below /files/.
  json serve_client(const std::vector<std::pair<std::string, std::string>>& files, bool held = false) {
    manifest::LauncherManifest m;
    m.version = "1.0.0";
    m.package_url = server_.url("/unused.zip");
    m.package_sha256 = std::string(64, '0');
    // The first file becomes the entry point, so files must not be empty: front() on an empty
    // vector is undefined.
    m.entry_point = files.front().first;
    manifest::FileManifest file_manifest{server_.url("/files/"), {}};
    for (const auto& [name, content] : files) {
      file_manifest.files.push_back({name, state::sha256_hex(content), content.size(), ""});
      ServedResponse response;
      response.body = content;
      // With held set, every file but the first is held by the server until release_held. The
      // first file can finish while the rest wait.
      response.held = held && name != files.front().first;
      server_.serve("/files/" + name, response);
    }
    // The default package repeats the top-level url, hash and entry point with size 0, and it
    // carries the per-file manifest.
    m.packages["default"] = {m.package_url, m.package_sha256, 0, m.entry_point, {}, file_manifest};
    return manifest::launcher_manifest_json(m);
  }
  std::string request(int id, const std::string& command, json args) const {
    // One request in the driver's protocol: JSON with id, cmd and args. The trailing newline makes
    // it a single input line.
    return json{{"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump() + "\n";
  }
  std::vector<json> run_driver(const std::string& input) const {
    // Feeds input to the driver's standard input and parses each line of its standard output as
    // JSON. json::parse throws on any line that is not JSON, which fails the test.
    auto run = qw::testing::run_with_input(QW_HEADLESS_DRIVER, {}, input);
    EXPECT_TRUE(run.ok()) << (run.ok() ? "" : run.error());
    std::vector<json> lines;
    if (!run.ok()) return lines;
    for (const auto& line : qw::testing::lines_of(run->standard_output)) lines.push_back(json::parse(line));
    return lines;
  }
  // Event lines carry no id, so this finds only the answer with a matching id. It returns null
  // when there is none, and the contains("ok") checks then reject it.
  static json answer(const std::vector<json>& lines, int id) {
    for (const auto& line : lines) {
      if (line.contains("id") && line["id"] == id) return line;
    }
    return nullptr;
  }
  // Counts cache entries, skipping names that end in .download. With the error_code overload, a
  // missing cache folder gives an end iterator and a count of zero instead of an exception.
  std::size_t cache_entries() const {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(home_.data_dir() / "Cache" / "files", error)) {
      count += item.path().extension() != ".download" ? 1 : 0;
    }
    return count;
  }

  qw::testing::IsolatedDataHome home_;
  qw::testing::NoProxyEnvironment no_proxy_;
  qw::testing::PublisherServer server_;
  qw::testing::TempFolder game_;
};

TEST_F(InstallJourneyTest, InstallsThenInspectsAndEstimatesThroughTheDriver) {
  json m = serve_client({{"game.exe", "exe"}, {"data/a.pak", "aaaa"}});
  const std::string folder = game_.path().string();
  // The first driver run installs. A second run does the checks afterwards, so they see the
  // finished install.
  auto lines = run_driver(request(1, "install_update", {{"manifest", m}, {"installDir", folder}}));
  // The page asks for these once the install has answered; as tasks they would otherwise run beside it.
  auto checks = run_driver(request(2, "inspect_client", {{"installDir", ""}}) +
                           request(3, "estimate_download", {{"manifest", m}, {"installDir", folder}}));
  const json installed = answer(lines, 1);
  ASSERT_TRUE(installed.contains("ok")) << installed.dump();
  // The files come back in an order other than the manifest's, with data/a.pak first.
  EXPECT_EQ(installed["ok"]["files"], (json{"data/a.pak", "game.exe"}));
  EXPECT_EQ(installed["ok"]["installDir"], folder);
  EXPECT_EQ(read_file(game_ / "data" / "a.pak"), "aaaa");
  EXPECT_EQ(answer(checks, 2)["ok"]["status"], "ok");
  // Everything is already in place, so nothing is left to download: 0 bytes and 0 files.
  EXPECT_EQ(answer(checks, 3)["ok"], (json{{"bytes", 0}, {"files", 0}}));
  json last_event;
  // Keeps the payload of the last event line. The install's final progress event must be the done
  // phase at 100 percent.
  for (const auto& line : lines) {
    if (line.contains("event")) last_event = line["payload"];
  }
  EXPECT_EQ(last_event, (json{{"phase", "done"}, {"percent", 100}, {"message", "Клиент установлен"}}));
}

TEST_F(InstallJourneyTest, AKilledUpdateResumesWithOnlyTheFilesNotYetCached) {
  std::vector<std::pair<std::string, std::string>> files;
  // Eight files, f0.bin to f7.bin, each made of 1000 + i copies of one letter. Every file
  // therefore has a distinct size and hash.
  for (int i = 0; i < 8; ++i) files.emplace_back("f" + std::to_string(i) + ".bin", std::string(1000 + i, 'a' + i));
  // The first file answers at once; the others are held until after the kill.
  json m = serve_client(files, true);
  const std::string input = request(1, "install_update", {{"manifest", m}, {"installDir", game_.path().string()}});

  // Starts the driver in the background on the install request.
  testing::RunningDriver driver(input);
  server_.wait_for_requests("/files/f4.bin", 1);  // f0 in the cache, f1 to f4 held in flight
  ASSERT_TRUE(driver.kill_and_wait());
  // Only f0 reached the cache before the kill. The held transfers left no finished entry.
  EXPECT_EQ(cache_entries(), 1u);
  // No request for f5 has been made yet: the held transfers kept the driver from going past f4.
  EXPECT_EQ(server_.request_count("/files/f5.bin"), 0u);

  // Releases the held responses before the rerun.
  server_.release_held();
  auto lines = run_driver(input);
  const json installed = answer(lines, 1);
  ASSERT_TRUE(installed.contains("ok")) << installed.dump();
  EXPECT_EQ(server_.request_count("/files/f0.bin"), 1u);  // served from the cache the second time
  for (int i = 1; i < 8; ++i) {
    // f1 to f4 were requested by both runs and f5 to f7 only by the second. For example, f3 counts
    // 2 and f6 counts 1.
    EXPECT_EQ(server_.request_count("/files/f" + std::to_string(i) + ".bin"), i <= 4 ? 2u : 1u) << i;
  }
  // All eight files are hashed in the record, including f0, which was taken from the cache.
  EXPECT_EQ(installed["ok"]["fileHashes"].size(), 8u);
  EXPECT_EQ(read_file(game_ / "f7.bin"), files[7].second);
}

}  // namespace
}  // namespace qw::shell
