// launch_game through the headless driver, a real process, against the local
// publisher and a stand-in game.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/environment.hpp"
#include "state/data_folder.hpp"
#include "state/device_identity.hpp"
#include "state/installed_state.hpp"
#include "state/sha256.hpp"
#include "support/child_process.hpp"
#include "support/keyring_session.hpp"
#include "support/log_lines.hpp"
#include "support/process_probe.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"

namespace qw::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qw::testing::ScopedEnvironment;
using qw::testing::TempFolder;

// Records its working folder, its arguments and one variable of the launcher's
// environment, one per line, and ends.
constexpr std::string_view kStandInGame =
    "#!/bin/sh\n"
    "{ pwd; printf '%s\\n' \"$QW_GAME_MARK\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }"
    " > \"$QW_GAME_RECORD.part\"\n"
    "mv \"$QW_GAME_RECORD.part\" \"$QW_GAME_RECORD\"\n";

// Plays a game that runs until it is ended: a child of its own in its process
// group, and its id recorded once both run.
constexpr std::string_view kStayingGame =
    "#!/bin/sh\n"
    "sleep 600 &\n"
    "echo $$ > \"$QW_GAME_RECORD.part\"\n"
    "mv \"$QW_GAME_RECORD.part\" \"$QW_GAME_RECORD\"\n"
    "wait\n";

// The process environment, handed to posix_spawn so the driver sees the variables the fixture
// sets.
extern "C" char** environ;

// The driver with its input kept open, as a developer's terminal keeps it,
// its answers to a file and its standard error (the game's) nowhere.
class RunningDriver {
 public:
  // Spawns the driver while the test keeps the write end of the pipe, so the driver's input never
  // reaches end of file. O_CLOEXEC keeps both pipe ends out of the child, except the read end
  // duplicated onto its standard input.
  RunningDriver(const std::string& request_line, const std::filesystem::path& answers) {
    int input[2];
    // If pipe2 fails, the object keeps pid -1 and no input, which the test's pid check catches.
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    // Answers go to a file that the test polls. The file is truncated on each start, so an earlier
    // run's answer is not read.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, answers.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = QW_HEADLESS_DRIVER;
    char* argv[] = {program.data(), nullptr};
    // A failed spawn leaves pid -1, and the destructor then neither kills nor waits.
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    input_ = input[1];
    // The request is written after the spawn. A short line sits in the pipe until the driver reads
    // it.
    EXPECT_EQ(::write(input_, request_line.data(), request_line.size()), ssize_t(request_line.size()));
  }
  // Kills and reaps a driver that the test did not wait for, so no child outlives the test. It
  // then closes the input.
  ~RunningDriver() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) ::close(input_);
  }
  pid_t pid() const { return pid_; }
  // The wait status once it has ended.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Marks the child as reaped, so the destructor does not signal a pid that may have been
    // reused.
    ended_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool ended_ = false;
};

class LaunchCommandTest : public ::testing::Test {
 protected:
  // Writes the script as bin/game plus one data file, and a record whose hashes match both. It
  // then serves the session and event endpoints.
  LaunchCommandTest() {
    qw::testing::write_file(game / "bin" / "game", kStandInGame);
    ::chmod((game / "bin" / "game").c_str(), 0644);
    qw::testing::write_file(game / "data" / "a.bin", "a");
    record.version = "2.0.0";
    record.entry_point = "bin/game";
    record.install_dir = game.path().string();
    record.files = {"bin/game", "data/a.bin"};
    record.file_hashes = {{"bin/game", state::sha256_hex(kStandInGame)}, {"data/a.bin", state::sha256_hex("a")}};
    // Placeholders in the launch arguments. The expected record shows {gameDir} becoming the game
    // folder plus a session query, and {launcherVersion} becoming 1.0.0.
    record.launch_args = {"{gameDir}/QuenwickStandalone.swf", "--version={launcherVersion}"};
    record.launch_session_url = server.url("/session");
    record.security_event_url = server.url("/event");
    // The token has blanks at both ends and inside. The tests check that they survive as '+' in
    // the URL and unchanged in the sealed session.
    server.serve_text("/session", R"({"token":" tok en ","expiresAtUtc":"2030-01-01T00:00:00Z"})");
    server.serve_text("/event", "{}");
  }

  // Saves the record at call time, so a test must change the record before calling this. It
  // returns one launch_game request line.
  std::string launch_line(const std::string& install_dir) {
    EXPECT_TRUE(state::save_installed_state(*state::installed_state_path(), record).ok());
    return json{{"id", 1}, {"cmd", "launch_game"}, {"args", {{"installDir", install_dir}}}}.dump() + "\n";
  }

  // Expects exactly one output line, the command's answer. It returns null json when there is
  // none.
  json answer_of(const platform::CapturedRun& run) {
    auto lines = qw::testing::lines_of(run.standard_output);
    EXPECT_EQ(lines.size(), 1u) << run.standard_output;
    return lines.empty() ? json() : json::parse(lines[0]);
  }

  // Waits up to 10 s for the script's record. The script writes to .part and renames it, so a file
  // that has appeared is complete.
  std::vector<std::string> game_record() {
    auto text = qw::testing::wait_for_line_file(record_file, 10s);
    EXPECT_TRUE(text.has_value()) << "the game did not start";
    return qw::testing::lines_of(text.value_or(""));
  }

  // The session file sits in the install's state folder, derived from the game folder.
  std::filesystem::path session_file() {
    return *state::install_state_dir(game.path().string()) / "launch_session.json";
  }

  // Members are built in order: record_file uses scratch, and both variables are set before any
  // driver starts.
  qw::testing::IsolatedDataHome home;
  qw::testing::NoProxyEnvironment no_proxy;
  TempFolder scratch;
  std::filesystem::path record_file = scratch / "game-record";
  ScopedEnvironment record_variable{"QW_GAME_RECORD", record_file.string()};
  ScopedEnvironment mark{"QW_GAME_MARK", "from the launcher's environment"};
  TempFolder game;
  qw::testing::PublisherServer server;
  state::InstalledState record;
};

TEST_F(LaunchCommandTest, StartsTheCheckedClientWithTheSessionsKeysAndRecordsTheSession) {
  // Points the session bus at a socket that does not exist. The token key is then kept in
  // launch-token.key in the data folder, which the probe reads below.
  ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (scratch / "no-bus").string());
  // A blank before the address is kept: the request still goes to it.
  record.launch_session_url = " " + server.url("/session");
  // An install folder argument made only of blanks still launches the saved client.
  auto run = qw::testing::run_with_input(QW_HEADLESS_DRIVER, {}, launch_line("  "));
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(answer_of(*run), json::parse(R"({"id":1,"ok":null})")) << run->standard_output;

  std::string folder = game.path().string();
  // The working folder is the game folder, and the launcher's environment variable reaches the
  // game. The {gameDir} argument gains the token with blanks as '+', the device hash, launcher
  // version 1.0.0, the platform and the architecture.
  EXPECT_EQ(
      game_record(),
      (std::vector<std::string>{
          folder, "from the launcher's environment",
          folder + "/QuenwickStandalone.swf?qw_launch_token=+tok+en+&qw_device_hash=" + state::device_id_hash() +
              "&qw_launcher_version=1.0.0&qw_platform=linux&qw_arch=" + std::string(platform::architecture_name()),
          "--version=1.0.0"}));
  // One session request and no security event, because the client passed its check.
  EXPECT_EQ(server.request_count("/session"), 1u);
  EXPECT_EQ(server.request_count("/event"), 0u);

  // The probe reads the session file with the key file and prints the token JSON-quoted, with its
  // blanks intact.
  auto probe = platform::run_and_capture(
      QW_PROTECT_PROBE, {"session-token", (home.data_dir() / "launch-token.key").string(), session_file().string()});
  ASSERT_TRUE(probe.ok());
  EXPECT_EQ(probe->standard_output, "\" tok en \"\n") << probe->standard_error;
  EXPECT_EQ(json::parse(qw::testing::read_file(session_file()))["expiresAtUtc"], "2030-01-01T00:00:00Z");
  auto messages = qw::testing::logged_messages(home.data_dir());
  // The log line keeps the address with its leading blank.
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "launch_session_request version=2.0.0 url= " + server.url("/session")),
            messages.end());
}

TEST_F(LaunchCommandTest, ADamagedClientFailsWithTheRepairHintAfterItsReport) {
  ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (scratch / "no-bus").string());
  // New content in a.bin makes one file modified, so the check fails before any session is
  // requested.
  qw::testing::write_file(game / "data" / "a.bin", "changed");
  auto run = qw::testing::run_with_input(QW_HEADLESS_DRIVER, {}, launch_line(""));
  ASSERT_TRUE(run.ok());
  const std::string problem =
      "Клиент повреждён: отсутствует файлов 0, изменено файлов 1. Нажмите \"Исправить клиент\".";
  EXPECT_EQ(answer_of(*run)["error"], problem);
  // The failure is reported to the event endpoint with the same text as the answer. No session is
  // requested, and the game never starts.
  ASSERT_EQ(server.request_count("/event"), 1u);
  EXPECT_EQ(json::parse(server.requests().at(0).body)["detail"], problem);
  EXPECT_EQ(server.request_count("/session"), 0u);
  EXPECT_FALSE(std::filesystem::exists(record_file));
}

TEST_F(LaunchCommandTest, WithAKeyringTheSessionsTokenIsSealedUnderTheKeyringsKey) {
  // The request goes through a file because the keyring session runs a shell script.
  qw::testing::write_file(scratch / "input", launch_line(""));
  std::string key_file = (home.data_dir() / "launch-token.key").string();
  // Within one keyring session, the driver launches and then the probe reads the session with the
  // key file's path. The test expects that path never to exist, because the key is kept in the
  // keyring instead.
  auto session = qw::testing::run_in_keyring_session(
      "'" + std::string(QW_HEADLESS_DRIVER) + "' < '" + (scratch / "input").string() + "'\n'" + QW_PROTECT_PROBE +
      "' session-token '" + key_file + "' '" + session_file().string() + "'\n");
  // Skips the test where no keyring session can be started.
  if (session.unavailable) GTEST_SKIP() << *session.unavailable;
  auto lines = qw::testing::lines_of(session.run.standard_output);
  ASSERT_EQ(lines.size(), 2u) << session.run.standard_output << session.run.standard_error;
  EXPECT_EQ(json::parse(lines[0]), json::parse(R"({"id":1,"ok":null})"));
  EXPECT_EQ(lines[1], "\" tok en \"");
  EXPECT_FALSE(std::filesystem::exists(key_file));
  EXPECT_EQ(game_record().at(0), game.path().string());
}

// Ctrl+C in its terminal, a kill, the terminal closed: the driver ends the
// games it started, as the launcher's window does when it closes, and then
// itself by that signal.
TEST_F(LaunchCommandTest, InterruptTerminateAndHangUpEndTheGamesProcessGroupWithItsLogLine) {
  ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (scratch / "no-bus").string());
  // Swaps in the script that keeps running, with a record and hash for it alone.
  qw::testing::write_file(game / "bin" / "stay", kStayingGame);
  record.entry_point = "bin/stay";
  record.files = {"bin/stay"};
  record.file_hashes = {{"bin/stay", state::sha256_hex(kStayingGame)}};
  // Each signal is tried against a fresh driver. The record file is removed first so a pid from
  // the last round is not read.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal_number));
    std::filesystem::remove(record_file);
    RunningDriver driver(launch_line(""), scratch / "answers");
    ASSERT_GT(driver.pid(), 0);
    auto started = qw::testing::wait_for_line_file(record_file, 30s);
    ASSERT_TRUE(started.has_value()) << "the game did not start";
    // The script recorded its own pid, $$.
    const pid_t game_pid = static_cast<pid_t>(std::stol(*started));
    // getpgid equal to the pid means the game leads its own group, so kill(-pid) also reaches its
    // sleep child.
    ASSERT_EQ(::getpgid(game_pid), game_pid) << "the game leads a process group of its own";
    // The game is on the driver's list once the command has answered, not when the game has started.
    auto answered = qw::testing::wait_for_line_file(scratch / "answers", 30s);
    ASSERT_TRUE(answered.has_value()) << "the launch did not answer";
    EXPECT_EQ(json::parse(*answered), json::parse(R"({"id":1,"ok":null})"));

    // The signal goes only to the driver's pid. The driver must end the game's group itself.
    ASSERT_EQ(::kill(driver.pid(), signal_number), 0);
    const int status = driver.wait();
    // The driver must end by that same signal, after ending the game.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "wait status " << status;
    bool group_gone = false;
    // Polls up to 200 × 50 ms = 10 s. kill with signal 0 on the negative pid fails with ESRCH once
    // no process in the group remains.
    for (int tries = 0; tries < 200 && !group_gone; ++tries) {
      group_gone = ::kill(-game_pid, 0) != 0 && errno == ESRCH;
      if (!group_gone) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(group_gone) << "the game's process group outlived the driver";
    // Leaves no sleeping process behind if the group survived.
    if (!group_gone) ::kill(-game_pid, SIGKILL);
    auto messages = qw::testing::logged_messages(home.data_dir());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "game_process_close pid=" + std::to_string(game_pid)),
              messages.end());
  }
}

}  // namespace
}  // namespace qw::shell
