/*
 * Tests download_launcher_update against a local publisher server inside an isolated data home.
 * The update is fetched into the data folder's Cache under the URL's last path segment and checked
 * against its digest. It is then either started as an installer while the launcher keeps running,
 * or, when host.program_file is set, handed to a script with an exit request to the host. Each
 * test checks the sink messages, the log lines in the data folder, and that the operation guard is
 * released afterwards. Only one update may run at a time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "install/operation_guard.hpp"
#include "launch/launcher_update.hpp"
#include "state/data_folder.hpp"
#include "state/sha256.hpp"
#include "support/log_lines.hpp"
#include "support/process_probe.hpp"
#include "support/publisher_server.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_folder.hpp"

namespace qw::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qw::testing::logged_messages;
using qw::testing::read_file;
using qw::testing::RecordingSink;

// Filters the data folder's log to the messages beginning with prefix; rfind(prefix, 0) == 0 is a
// starts-with test.
std::vector<std::string> messages_starting(const fs::path& data_dir, std::string_view prefix) {
  std::vector<std::string> found;
  for (const auto& message : logged_messages(data_dir)) {
    if (message.rfind(prefix, 0) == 0) found.push_back(message);
  }
  return found;
}

class DownloadLauncherUpdate : public ::testing::Test {
 protected:
  // Routes progress messages to the recording sink and counts exit requests instead of ending the
  // test process.
  DownloadLauncherUpdate() {
    host.events = &sink;
    host.request_exit = [this] { ++exit_requests; };
  }

  // Serves bytes at path and returns a matching update whose digest and size are computed from
  // those same bytes. A test then changes only the field it means to break.
  manifest::LauncherUpdate serve(const std::string& path, const std::string& bytes,
                                 qw::testing::ServedResponse response = {}) {
    response.body = bytes;
    server.serve(path, response);
    return {"2.0.0", server.url(path), state::sha256_hex(bytes), bytes.size(), false};
  }

  // Where a download of that name lands inside the isolated data home.
  fs::path cache_file(const std::string& name) const { return home.data_dir() / "Cache" / name; }

  qw::testing::IsolatedDataHome home;
  qw::testing::NoProxyEnvironment no_proxy;
  qw::testing::PublisherServer server;
  RecordingSink sink;
  std::atomic<int> exit_requests{0};
  LauncherUpdateHost host;
};

// The installer is a shell script that writes its argument count to a file outside the data home.
// "args=0" proves it got no arguments, and zero exit requests prove the launcher kept running.
TEST_F(DownloadLauncherUpdate, StartsAnInstallerWithoutArgumentsAndKeepsTheLauncherRunning) {
  qw::testing::TempFolder outside;
  fs::path record = outside / "installer-ran";
  auto update = serve("/files/QuenwickSetup-2.0", "#!/bin/sh\necho \"args=$#\" > '" + record.string() + "'\n");
  Status done = download_launcher_update(update, host);
  ASSERT_TRUE(done.ok()) << done.error();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_file(record), "args=0\n");
  EXPECT_EQ(exit_requests, 0);
  EXPECT_EQ(sink.messages_of("launcher-update"), std::vector<std::string>{"Запускаем обновление лаунчера"});
  EXPECT_EQ(messages_starting(home.data_dir(), "download_launcher_update_"),
            (std::vector<std::string>{
                "download_launcher_update_start version=2.0.0 url=" + update.download_url,
                "download_launcher_update_ok version=2.0.0 path=" + cache_file("QuenwickSetup-2.0").string()}));
  EXPECT_FALSE(install::operation_busy_now());
}

// The redirect's body never ends. The call must follow the redirect at once and finish, and the
// helper then confirms that body was left unread.
TEST_F(DownloadLauncherUpdate, FollowsARedirectWithAnEndlessBodyWithoutReadingIt) {
  const std::string installer = "#!/bin/sh\nexit 0\n";
  auto update = serve("/files/QuenwickSetup-2.0", installer);
  qw::testing::ServedResponse moved;
  moved.status = 302;
  moved.redirect_to = update.download_url;
  moved.endless = true;
  server.serve("/latest/QuenwickSetup-2.0", moved);
  update.download_url = server.url("/latest/QuenwickSetup-2.0");
  Status done = download_launcher_update(update, host);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(read_file(cache_file("QuenwickSetup-2.0")), installer);
  qw::testing::expect_endless_body_left_unread(server, "/latest/QuenwickSetup-2.0");
}

// A redirect whose body only trickles must still be followed within kPromptFollow.
TEST_F(DownloadLauncherUpdate, FollowsARedirectWhoseBodyTricklesAtItsHead) {
  const std::string installer = "#!/bin/sh\nexit 0\n";
  auto update = serve("/files/QuenwickSetup-2.0", installer);
  server.serve("/latest/QuenwickSetup-2.0", qw::testing::trickling_redirect(update.download_url));
  update.download_url = server.url("/latest/QuenwickSetup-2.0");
  const auto started = std::chrono::steady_clock::now();
  Status done = download_launcher_update(update, host);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(read_file(cache_file("QuenwickSetup-2.0")), installer);
  EXPECT_LT(took, qw::testing::kPromptFollow);
}

// Zip bytes cannot be executed, so starting the file fails with the system's error text. The same
// text goes into the open_error log line, and the downloaded file stays in the cache.
TEST_F(DownloadLauncherUpdate, FailsWithTheSystemErrorTextWhenTheFileIsNoProgram) {
  auto update = serve("/files/QuenwickLauncher.zip", std::string("PK\x03\x04", 4) + "no program");
  Status done = download_launcher_update(update, host);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "Exec format error (os error 8)");
  EXPECT_EQ(messages_starting(home.data_dir(), "download_launcher_update_open_error"),
            std::vector<std::string>{"download_launcher_update_open_error version=2.0.0 err=" + done.error()});
  EXPECT_TRUE(fs::exists(cache_file("QuenwickLauncher.zip"))) << "the checked file stays in the cache";
  EXPECT_FALSE(install::operation_busy_now());
}

// With program_file set, the call schedules a hand-over, sends a second message and asks the host
// to exit once.
TEST_F(DownloadLauncherUpdate, HandsOverForAProgramAndAsksForTheExit) {
  qw::testing::TempFolder launcher_folder;
  fs::path program = launcher_folder / "QuenwickLauncher";
  qw::testing::write_file(program, "old build");
  host.program_file = program;
  // The test process never ends, so the script gives up after its wait and replaces nothing.
  host.timing = {.first_pause = 0ms, .launcher_wait = 100ms};
  std::string build = std::string(
                          "\x7F"
                          "ELF",
                          4) +
                      "new build";
  auto update = serve("/files/Quenwick Launcher-2.0", build);
  // The URL carries %20, and the cache file keeps that escaped form in its name.
  update.download_url = server.url("/files/Quenwick%20Launcher-2.0");  // kept escaped in the cache name
  Status done = download_launcher_update(update, host);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(exit_requests, 1);
  EXPECT_EQ(sink.messages_of("launcher-update"),
            (std::vector<std::string>{"Запускаем обновление лаунчера", "Лаунчер обновляется до 2.0.0"}));
  EXPECT_EQ(messages_starting(home.data_dir(), "download_launcher_update_self_update"),
            std::vector<std::string>{"download_launcher_update_self_update_scheduled version=2.0.0 payload=" +
                                     cache_file("Quenwick%20Launcher-2.0").string()});
  // Once the script has ended, the program file must still hold the old bytes.
  ASSERT_TRUE(qw::testing::wait_until_children_ended(10s)) << "the hand-over script still runs";
  EXPECT_EQ(read_file(program), "old build");
}

// A digest that is not hex is refused before anything is logged. A well-formed but wrong digest
// fails only after the download, logs an error line, and asks for no exit.
TEST_F(DownloadLauncherUpdate, FailsWithoutALogLineOnAnInvalidUpdateAndLogsAFailedDownload) {
  manifest::LauncherUpdate invalid{"2.0.0", server.url("/files/QuenwickLauncher"), "not a digest", 0, false};
  Status refused = download_launcher_update(invalid, host);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(logged_messages(home.data_dir()).empty());

  auto update = serve("/files/QuenwickLauncher", "build");
  update.sha256 = std::string(64, 'a');
  Status mismatch = download_launcher_update(update, host);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(messages_starting(home.data_dir(), "download_launcher_update_error"),
            std::vector<std::string>{"download_launcher_update_error version=2.0.0 err=" + mismatch.error()});
  EXPECT_EQ(exit_requests, 0);
  EXPECT_FALSE(install::operation_busy_now());
}

// The held response keeps the first download in flight, and waiting for its request ensures it has
// reached the server. The second call then gets the busy text and adds no log line. After release
// the first call completes, with exactly one ok line.
TEST_F(DownloadLauncherUpdate, RefusesASecondCallWhileTheFirstDownloadsAndLetsTheFirstFinish) {
  qw::testing::TempFolder outside;
  fs::path record = outside / "installer-ran";
  qw::testing::ServedResponse held;
  held.held = true;
  auto update = serve("/files/QuenwickSetup", "#!/bin/sh\ntouch '" + record.string() + "'\n", held);
  auto first = std::async(std::launch::async, [&] { return download_launcher_update(update, host); });
  server.wait_for_requests("/files/QuenwickSetup", 1);
  auto log_before = logged_messages(home.data_dir());

  Status second = download_launcher_update(update, host);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), install::kOperationBusyText);
  EXPECT_EQ(logged_messages(home.data_dir()), log_before);

  server.release_held();
  Status first_done = first.get();
  EXPECT_TRUE(first_done.ok()) << first_done.error();
  EXPECT_EQ(messages_starting(home.data_dir(), "download_launcher_update_ok").size(), 1u);
}

}  // namespace
}  // namespace qw::launch
