// The demo releases installed, checked and started by the headless driver
// as a real process, against the demo publisher on 127.0.0.1.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/child_process.hpp"
#include "support/demo_release.hpp"
#include "support/process_probe.hpp"
#include "support/stand_in_record.hpp"
#include "support/temp_folder.hpp"
#include "support/test_signing_key.hpp"

namespace qw::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Each test gets its own data home, no-proxy environment, publisher folder and install folder, and
// SetUp starts a demo publisher on them. Members are destroyed in reverse order, so publisher_,
// declared last, stops before the folder it serves from is removed.
class DemoReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The members are built before SetUp runs, so publisher_folder_ already exists here.
    auto started = DemoPublisher::start({.folder = publisher_folder_.path()});
    // If the start fails, the test ends here and publisher_ stays null.
    ASSERT_TRUE(started) << started.error();
    publisher_ = std::move(*started);
  }

  // One command through its own driver run; its answer line. The driver's
  // standard error, which a started client inherits, goes nowhere, so a
  // client that keeps running holds no pipe of this test open.
  json command(const std::string& name, json arguments) const {
    // Event lines carry no "id"; the answer is the line that echoes request id 1.
    for (json& line : command_lines(name, std::move(arguments))) {
      if (line.contains("id")) return line;
    }
    // With no answer line, null comes back, and callers' contains("ok") or contains("error")
    // checks are false on it.
    return nullptr;
  }
  // Every line the driver wrote for the command: its events and its answer.
  std::vector<json> command_lines(const std::string& name, json arguments) const {
    // The request file lives in a fresh folder that is removed once the run has finished.
    TempFolder folder;
    write_file(folder / "request", json{{"id", 1}, {"cmd", name}, {"args", std::move(arguments)}}.dump() + "\n");
    // The shell gets the driver as $0, the key as $1 and the request path as $2. exec replaces the
    // shell, so what is captured is the driver's own output, with stdin read from the request.
    auto run = platform::run_and_capture(
        "sh", {"-c", "exec \"$0\" --manifest-public-key \"$1\" < \"$2\" 2>/dev/null", QW_HEADLESS_DRIVER,
               std::string(kTestManifestPublicKey), (folder / "request").string()});
    // A failed run is a non-fatal failure and yields no lines, so command() returns null.
    EXPECT_TRUE(run.ok()) << (run.ok() ? "" : run.error());
    std::vector<json> lines;
    if (!run.ok()) return lines;
    // Every output line has to be JSON; json::parse throws on any other text.
    for (const auto& line : lines_of(run->standard_output)) lines.push_back(json::parse(line));
    return lines;
  }
  json fetch() const { return command("fetch_manifest", {{"source", publisher_->manifest_url()}}); }
  json install(const json& manifest) const {
    // Every install goes to the same game_ folder, so a later install updates what the earlier one
    // left.
    return command("install_update", {{"manifest", manifest}, {"installDir", game_.path().string()}});
  }
  json inspect() const { return command("inspect_client", {{"installDir", game_.path().string()}}); }

  IsolatedDataHome home_;
  NoProxyEnvironment no_proxy_;
  TempFolder publisher_folder_;
  TempFolder game_;
  std::unique_ptr<DemoPublisher> publisher_;
};

// One install folder is walked through three releases: the full package 0.1.0, a patch to 0.2.0,
// then per-file 0.3.0.
TEST_F(DemoReleaseTest, EachRoadInstallsItsReleaseAndFetchesOnlyWhatItNeeds) {
  struct Step {
    ReleaseRoad road;
    // URL paths of the new release that the install must and must not fetch.
    std::vector<std::string> fetched;
    std::vector<std::string> not_fetched;
  };
  // The order matters: the patch path starts from 0.1.0 and the per-file step updates the 0.2.0
  // install.
  const std::vector<Step> steps = {
      {ReleaseRoad::FullPackage, {"/releases/0.1.0/QuenwickClient-0.1.0.zip"}, {}},
      {ReleaseRoad::Patch,
       {"/releases/0.2.0/QuenwickPatch-0.1.0-0.2.0.zip"},
       {"/releases/0.2.0/QuenwickClient-0.2.0.zip"}},
      {ReleaseRoad::PerFile,
       {"/releases/0.3.0/files/QuenwickStandalone.swf", "/releases/0.3.0/files/data/release.txt"},
       {"/releases/0.3.0/files/QuenwickClient", "/releases/0.3.0/files/data/world.pak",
        "/releases/0.3.0/QuenwickClient-0.3.0.zip"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(road_name(step.road)));
    // The first release is published when the publisher starts; each later road publishes the next
    // one.
    if (step.road != ReleaseRoad::FullPackage) {
      ASSERT_TRUE(publisher_->publish_next({step.road}));
    }
    const DemoRelease& release = publisher_->current();

    json fetched = fetch();
    ASSERT_TRUE(fetched.contains("ok")) << fetched.dump();
    EXPECT_EQ(fetched["ok"]["version"], release.version);
    json installed = install(fetched["ok"]);
    ASSERT_TRUE(installed.contains("ok")) << installed.dump();
    EXPECT_EQ(installed["ok"]["version"], release.version);

    // Request counts add up over the whole test, but each path belongs to one version, so each is
    // expected exactly once.
    for (const auto& path : step.fetched) EXPECT_EQ(publisher_->request_count(path), 1u) << path;
    for (const auto& path : step.not_fetched) EXPECT_EQ(publisher_->request_count(path), 0u) << path;
    // Every file of the release must match, including those the road did not fetch.
    for (const auto& [name, content] : release.files) EXPECT_EQ(read_file(game_ / name), content) << name;
    EXPECT_EQ(inspect()["ok"]["status"], "ok");
  }
  // After the loop the current release is 0.3.0, and its changed files are exactly the two the
  // per-file step fetched.
  EXPECT_EQ(publisher_->current().changed_files,
            (std::vector<std::string>{"QuenwickStandalone.swf", "data/release.txt"}));
}

// The demo as scripts/run serves it, scaled down: on a slow line every road
// takes seconds, and the install reports its download as it goes.
TEST_F(DemoReleaseTest, OnASlowLineEachRoadTakesItsTimeAndReportsTheDownloadAsItGoes) {
  constexpr std::size_t kRate = 512 * 1024;
  constexpr std::size_t kChangingData = 1024 * 1024;  // about 2 s a road at that rate
  TempFolder slow_folder;
  // A throttled publisher with more changing data replaces the fixture's; assigning to publisher_
  // destroys the old one, and fetch() and install paths now use this one.
  auto slow = DemoPublisher::start(
      {.folder = slow_folder.path(), .changing_data_bytes = kChangingData, .bytes_per_second = kRate});
  ASSERT_TRUE(slow) << slow.error();
  publisher_ = std::move(*slow);
  EXPECT_EQ(publisher_->current().files.size(), 8u);

  struct Road {
    ReleaseRoad road;
    // What the download's progress events say while it runs.
    std::regex download_message;
  };
  // The full package and the patch share one download message; the per-file message counts files
  // done and total.
  const std::vector<Road> roads = {
      {ReleaseRoad::FullPackage, std::regex("Скачиваем клиент")},
      {ReleaseRoad::Patch, std::regex("Скачиваем клиент")},
      {ReleaseRoad::PerFile, std::regex("Скачивание файлов: [0-9]+/[0-9]+")},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(std::string(road_name(road.road)));
    if (road.road != ReleaseRoad::FullPackage) {
      ASSERT_TRUE(publisher_->publish_next({road.road}));
    }
    // Timing starts before the fetch, so took covers both the fetch and the install.
    const auto started = std::chrono::steady_clock::now();
    json manifest = fetch();
    ASSERT_TRUE(manifest.contains("ok")) << manifest.dump();

    // command_lines keeps the progress events that command() would drop.
    std::vector<json> lines =
        command_lines("install_update", {{"manifest", manifest["ok"]}, {"installDir", game_.path().string()}});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().contains("ok")) << lines.back().dump();
    // The changed bytes pass the one line whether fetched one by one or side by side.
    EXPECT_GT(took, std::chrono::milliseconds(1000 * kChangingData * 9 / 10 / kRate));
    // A set counts each percent once, however often it is reported.
    std::set<unsigned> percents;
    for (const json& line : lines) {
      // value() gives "" for lines without an event, such as the answer line.
      if (line.value("event", "") != "launcher-progress") continue;
      const json& payload = line["payload"];
      // regex_match needs the whole message to match the road's pattern.
      if (payload["phase"] == "download" &&
          std::regex_match(payload["message"].get<std::string>(), road.download_message))
        percents.insert(payload["percent"].get<unsigned>());
    }
    EXPECT_GE(percents.size(), 4u) << "the download's progress hardly moved";
    for (const auto& [name, content] : publisher_->current().files) {
      EXPECT_EQ(read_file(game_ / name), content) << name;
    }
  }
}

TEST_F(DemoReleaseTest, TheFullPackageKeepsTheClientProgramRunnable) {
  ASSERT_TRUE(install(fetch()["ok"]).contains("ok"));
  // Both stat buffers are value-initialised before stat fills them.
  struct stat program {
  }, swf{};
  ASSERT_EQ(::stat((game_ / "QuenwickClient").c_str(), &program), 0);
  ASSERT_EQ(::stat((game_ / "QuenwickStandalone.swf").c_str(), &swf), 0);
  // All three execute bits must be set on the program.
  EXPECT_EQ(program.st_mode & 0111, 0111u);
  EXPECT_EQ(swf.st_mode & 0111, 0u) << "only the program is executable";
}

TEST_F(DemoReleaseTest, PlayStartsTheClientWithTheSessionsKeysAndADamagedClientIsReported) {
  TempFolder records;
  const fs::path record = records / "client.txt";
  ScopedEnvironment record_variable("QW_STAND_IN_RECORD", record.string());
  ASSERT_TRUE(install(fetch()["ok"]).contains("ok"));

  // Ends a client the test left running.
  struct EndsClient {
    const fs::path& record;
    ~EndsClient() {
      long long pid = last_stand_in_start(record).pid;
      // The 0 ms wait only checks whether an end is already recorded; pid > 0 skips the case where
      // no start was recorded.
      if (pid > 0 && !wait_for_stand_in_event(record, "end", 0ms)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  } ends_client{record};
  json played = command("launch_game", {{"installDir", game_.path().string()}});
  ASSERT_TRUE(played.contains("ok")) << played.dump();
  ASSERT_TRUE(wait_for_stand_in_event(record, "arg --stay-until-ended", 15s));
  StandInStart start = last_stand_in_start(record);
  ASSERT_EQ(start.arguments.size(), 3u);
  // The device hash varies, so only the part up to "&qw_device_hash=" is compared exactly.
  const std::string swf = (game_ / "QuenwickStandalone.swf").string() +
                          "?qw_launch_token=" + std::string(kDemoLaunchToken) + "&qw_device_hash=";
  EXPECT_EQ(start.arguments[0].substr(0, swf.size()), swf) << start.arguments[0];
  EXPECT_NE(start.arguments[0].find("&qw_launcher_version="), std::string::npos);
  // rfind with position 0 is a starts-with test.
  EXPECT_EQ(start.arguments[1].rfind("--launcher=", 0), 0u);
  EXPECT_EQ(publisher_->request_count("/launch-session"), 1u);

  // The client stays until it is ended.
  ASSERT_GT(start.pid, 0);
  EXPECT_TRUE(process_alive(static_cast<pid_t>(start.pid)));
  // The client is ended by hand, and its end record confirms it stopped.
  ASSERT_EQ(::kill(static_cast<pid_t>(start.pid), SIGTERM), 0);
  EXPECT_TRUE(wait_for_stand_in_event(record, "end", 15s));

  // Overwriting one file makes the next launch find exactly one changed file.
  write_file(game_ / "data" / "world.pak", "damaged");
  json refused = command("launch_game", {{"installDir", game_.path().string()}});
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_NE(refused["error"].get<std::string>().find("изменено файлов 1"), std::string::npos);
  // The first /security-event request is taken as the report.
  auto reports = publisher_->requests();
  auto report = std::find_if(reports.begin(), reports.end(),
                             [](const RecordedRequest& r) { return r.path == "/security-event"; });
  ASSERT_NE(report, reports.end());
  EXPECT_EQ(json::parse(report->body)["event"], "integrity_failed");
  // The count is still 1 from the first launch.
  EXPECT_EQ(publisher_->request_count("/launch-session"), 1u) << "a damaged client asks for no session";
}

TEST_F(DemoReleaseTest, APublisherTakenDownIsRefusedUntilItComesBackOnTheSamePort) {
  // The URL is kept so the check after bring_up shows the same port was used.
  const std::string address = publisher_->manifest_url();
  publisher_->take_down();
  // While the publisher is down, the fetch answers with an error rather than an ok.
  EXPECT_TRUE(fetch().contains("error"));
  ASSERT_TRUE(publisher_->bring_up());
  EXPECT_EQ(publisher_->manifest_url(), address);
  json fetched = fetch();
  ASSERT_TRUE(fetched.contains("ok")) << fetched.dump();
  EXPECT_EQ(fetched["ok"]["version"], "0.1.0");
  EXPECT_EQ(publisher_->request_count("/manifest.json"), 1u) << "only the request while up is recorded";
}

TEST_F(DemoReleaseTest, ALauncherUpdateIsOfferedAndDownloadsToTheFilePublished) {
  TempFolder records;
  const fs::path record = records / "installer.txt";
  ScopedEnvironment record_variable("QW_STAND_IN_RECORD", record.string());
  // A name with "setup" takes the installer road: the file is started and the launcher goes on.
  auto release = publisher_->publish_next(
      {ReleaseRoad::Patch, LauncherUpdateOffer{"2.0.0", QW_STAND_IN_PROGRAM, true, "QuenwickSetup-2.0.0"}});
  ASSERT_TRUE(release) << release.error();
  json fetched = fetch();
  ASSERT_TRUE(fetched.contains("ok")) << fetched.dump();
  const json& update = fetched["ok"]["launcherUpdate"];
  EXPECT_EQ(update["version"], "2.0.0");
  EXPECT_EQ(update["required"], true);
  // The download URL is the offer's name under /launcher/.
  EXPECT_EQ(update["downloadUrl"], publisher_->url("/launcher/QuenwickSetup-2.0.0"));

  json downloaded = command("download_launcher_update", {{"update", update}});
  ASSERT_TRUE(downloaded.contains("ok")) << downloaded.dump();
  EXPECT_TRUE(wait_for_stand_in_event(record, "start args=0", 15s));
}

}  // namespace
}  // namespace qw::testing
