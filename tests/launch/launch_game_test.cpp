#include "launch/launch_game.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "launch/game_processes.hpp"
#include "launch/launch_session.hpp"
#include "platform/environment.hpp"
#include "state/data_folder.hpp"
#include "state/device_identity.hpp"
#include "state/sha256.hpp"
#include "support/log_lines.hpp"
#include "support/process_probe.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"

namespace qw::launch {
namespace {

using namespace std::chrono_literals;
using qw::testing::logged_messages;
using qw::testing::ScopedEnvironment;
using qw::testing::TempFolder;

// Records its working folder and arguments, one per line, then waits to be ended.
constexpr std::string_view kStandInGame =
    "#!/bin/sh\n"
    "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$QW_GAME_RECORD.part\"\n"
    "mv \"$QW_GAME_RECORD.part\" \"$QW_GAME_RECORD\"\n"
    "exec sleep 30\n";

// The integrity scan as a small fixture over real files: missing, or another digest.
ClientChecks file_checks() {
  ClientChecks checks;
  // Always refuses. The launches of bin/game still succeed, while bin/missing ends with exactly
  // this message, as the failure test checks.
  checks.resolve_entry = [](const std::filesystem::path&, const state::InstalledState&) -> Result<std::string> {
    return fail("entry point not among the installed files");
  };
  // Each digest in the record is checked against the file's current SHA-256 hex. A file that
  // cannot be hashed counts as missing, and a differing digest counts as modified. An empty digest
  // map yields zero counts.
  checks.scan = [](const state::InstalledState& record,
                   const std::filesystem::path& folder) -> Result<ClientFileCounts> {
    ClientFileCounts counts;
    for (const auto& [file, digest] : record.file_hashes) {
      auto actual = state::sha256_file_hex(folder / file);
      if (!actual) {
        ++counts.missing;
      } else if (*actual != digest) {
        ++counts.modified;
      }
    }
    return counts;
  };
  return checks;
}

class LaunchGameTest : public ::testing::Test {
 protected:
  // The record names three installed files and two argument templates. The session reply's token
  // "a b&c" holds a space and an ampersand, so the expected query shows how the token is encoded.
  LaunchGameTest() {
    close_game_process(WindowEvent::CloseRequested);  // whatever an earlier test left running
    install_client(game_folder.path());
    record.version = "2.0.0";
    record.entry_point = "bin/game";
    record.install_dir = game_folder.path().string();
    record.files = {"bin/game", "data/a.bin", "data/b.bin"};
    record.launch_args = {"{gameDir}/QuenwickStandalone.SWF", "--version={launcherVersion}"};
    record.launch_session_url = server.url("/session");
    record.security_event_url = server.url("/event");
    server.serve_text("/session", R"({"token":"a b&c"})");
    server.serve_text("/event", "{}");
  }
  ~LaunchGameTest() override { close_game_process(WindowEvent::CloseRequested); }

  static void install_client(const std::filesystem::path& folder) {
    qw::testing::write_file(folder / "bin" / "game", kStandInGame);
    ::chmod((folder / "bin" / "game").c_str(), 0644);  // as a download leaves it
    qw::testing::write_file(folder / "data" / "a.bin", "a");
    qw::testing::write_file(folder / "data" / "b.bin", "b");
  }

  // The record must be saved first, because launch_game reads it from the installed-state path
  // rather than from this object.
  Status launch(std::string_view argument) {
    save_record();
    return launch_game(argument, {.checks = file_checks()});
  }
  void save_record() {
    auto path = state::installed_state_path();
    EXPECT_TRUE(state::save_installed_state(*path, record).ok());
  }

  // The started game's working folder and arguments.
  std::vector<std::string> game_record() {
    auto text = qw::testing::wait_for_line_file(record_file, 10s);
    EXPECT_TRUE(text.has_value()) << "the game did not start";
    std::vector<std::string> lines;
    std::string line;
    for (char c : text.value_or("")) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }

  // The expected suffix the launch appends to the first argument. It holds the encoded token, the
  // device hash, launcher version 1.0.0, platform linux and this machine's architecture name.
  std::string keys(const std::string& encoded_token) {
    return "?qw_launch_token=" + encoded_token + "&qw_device_hash=" + state::device_id_hash() +
           "&qw_launcher_version=1.0.0&qw_platform=linux&qw_arch=" + std::string(platform::architecture_name());
  }

  // Members are built in declaration order, so scratch must come before bus and record_file, which
  // are built from it.
  qw::testing::IsolatedDataHome home;
  qw::testing::NoProxyEnvironment no_proxy;
  TempFolder scratch;
  // Points the session bus at a socket that does not exist in the scratch folder.
  ScopedEnvironment bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (scratch / "no-bus").string()};
  std::filesystem::path record_file = scratch / "game-record";
  ScopedEnvironment game_record_variable{"QW_GAME_RECORD", record_file.string()};
  TempFolder game_folder;
  qw::testing::PublisherServer server;
  state::InstalledState record;
};

TEST_F(LaunchGameTest, ABlankFolderStartsTheRecordsClientWithItsArgumentsInItsFolder) {
  // A folder that is only spaces counts as blank, so the record's own install folder is used.
  ASSERT_TRUE(launch("   ").ok());
  std::string folder = game_folder.path().string();
  // Worked example: "{gameDir}/QuenwickStandalone.SWF" becomes the folder plus
  // "/QuenwickStandalone.SWF" plus "?qw_launch_token=a+b%26c&...", with the space encoded as + and
  // & as %26. "--version={launcherVersion}" becomes "--version=1.0.0" and gets no keys.
  EXPECT_EQ(game_record(), (std::vector<std::string>{folder, folder + "/QuenwickStandalone.SWF" + keys("a+b%26c"),
                                                     "--version=1.0.0"}));
  struct stat info {};
  ASSERT_EQ(::stat((game_folder / "bin" / "game").c_str(), &info), 0);
  // The entry was installed as 0644, so a successful launch leaves it executable.
  EXPECT_EQ(info.st_mode & 0777, 0755);

  auto ids = launched_game_pids_now();
  ASSERT_EQ(ids.size(), 1u);
  std::string pid = std::to_string(ids[0]);
  // args=0 is the count of launch arguments in the session reply, which names none here.
  EXPECT_EQ(logged_messages(home.data_dir()),
            (std::vector<std::string>{
                "launch_game_start version=2.0.0 install_dir=" + folder + " entry=" + folder + "/bin/game",
                "launch_session_request version=2.0.0 url=" + server.url("/session"),
                "launch_session_ok version=2.0.0 args=0", "launch_game_started pid=" + pid,
                "game_process_started pid=" + pid}));
  EXPECT_TRUE(std::filesystem::exists(*state::install_state_dir(folder) / "launch_session.json"));
  // A healthy client posts no security event.
  EXPECT_EQ(server.request_count("/event"), 0u);
}

TEST_F(LaunchGameTest, AnotherFolderIsCheckedAndStartedWithTheRecordsEntryAndArguments) {
  TempFolder other;
  install_client(other.path());
  // One correct digest, so the scan of the other folder finds nothing wrong and the launch goes
  // ahead there.
  record.file_hashes = {{"data/a.bin", state::sha256_hex("a")}};
  ASSERT_TRUE(launch(other.path().string()).ok());
  // The game runs in the folder that was passed, and its session file is stored under that
  // folder's state directory.
  EXPECT_EQ(game_record().at(0), other.path().string());
  EXPECT_TRUE(std::filesystem::exists(*state::install_state_dir(other.path().string()) / "launch_session.json"));
}

TEST_F(LaunchGameTest, ADamagedClientIsReportedAndRefusedBeforeAnyTokenIsAskedFor) {
  // Expected counts: gone.bin cannot be hashed, giving 1 missing, while a.bin and b.bin differ,
  // giving 2 modified. The message carries these counts.
  record.file_hashes = {{"data/a.bin", state::sha256_hex("changed")},
                        {"data/b.bin", state::sha256_hex("changed too")},
                        {"data/gone.bin", state::sha256_hex("gone")}};
  const std::string problem =
      "Клиент повреждён: отсутствует файлов 1, изменено файлов 2. Нажмите \"Исправить клиент\".";
  auto launched = launch("");
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error(), problem);
  EXPECT_EQ(logged_messages(home.data_dir()).back(), "launch_game_integrity_error err=" + problem);
  // The refusal is posted once as an integrity_failed event, and no session token is requested.
  ASSERT_EQ(server.request_count("/event"), 1u);
  EXPECT_EQ(server.request_count("/session"), 0u);
  auto body = nlohmann::json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["detail"], problem);
  EXPECT_EQ(body["event"], "integrity_failed");
  EXPECT_TRUE(launched_game_pids_now().empty());

  // A blank event address still refuses with the same message but posts nothing, so the event
  // count stays at one.
  record.security_event_url = "  ";
  EXPECT_EQ(launch("").error(), problem);
  EXPECT_EQ(server.request_count("/event"), 1u);
}

TEST_F(LaunchGameTest, AnEndlessSecurityEventReplyDoesNotHoldTheRefusal) {
  record.file_hashes = {{"data/gone.bin", state::sha256_hex("gone")}};
  qw::testing::ServedResponse endless;
  endless.endless = true;
  server.serve("/event", endless);
  auto launched = launch("");
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error(),
            "Клиент повреждён: отсутствует файлов 1, изменено файлов 0. Нажмите \"Исправить клиент\".");
  // launch returned with the refusal, and the one endless event reply was ended rather than read
  // to its end.
  EXPECT_EQ(server.wait_for_endless_ends("/event", 1), std::vector<bool>{true});
  EXPECT_EQ(server.request_count("/session"), 0u);
}

// With no digests in the record, no scan is made, so the removed data file does not stop the
// launch.
TEST_F(LaunchGameTest, NoDigestsStartTheClientWithoutAScanEvenWithFilesMissing) {
  std::filesystem::remove(game_folder / "data" / "a.bin");
  // An empty session address means no token, so "[{token}]" becomes "[]" and "game.swf" gets no
  // query keys.
  record.launch_session_url = "";
  record.launch_args = {"game.swf", "[{token}]"};
  auto checks = file_checks();
  checks.scan = [](const state::InstalledState&, const std::filesystem::path&) -> Result<ClientFileCounts> {
    ADD_FAILURE() << "scanned";
    return ClientFileCounts{};
  };
  save_record();
  ASSERT_TRUE(launch_game("", {.checks = checks}).ok());
  EXPECT_EQ(game_record(), (std::vector<std::string>{game_folder.path().string(), "game.swf", "[]"}));
  EXPECT_EQ(server.request_count("/session"), 0u);
}

TEST_F(LaunchGameTest, TheSessionsArgumentsReplaceTheRecordsAndBothEmptyMeansNone) {
  // Arguments in the session reply take the place of the record's arguments.
  server.serve_text("/session", R"({"token":"t","launchArgs":["movie.swf?mode=full","{token}"]})");
  ASSERT_TRUE(launch("").ok());
  // "movie.swf?mode=full" already has a query, so the keys are joined with & instead of ?.
  // substr(1) drops the leading ? from the expected suffix. The separate "{token}" argument
  // becomes just "t".
  EXPECT_EQ(game_record(),
            (std::vector<std::string>{game_folder.path().string(), "movie.swf?mode=full&" + keys("t").substr(1), "t"}));
  // Ending the first game and removing its record lets the second launch be read on its own.
  close_game_process(WindowEvent::CloseRequested);
  std::filesystem::remove(record_file);

  // An empty reply list and an empty record list together give the game no arguments, only its
  // folder on the record's first line.
  server.serve_text("/session", R"({"token":"t","launchArgs":[]})");
  record.launch_args.clear();
  ASSERT_TRUE(launch("").ok());
  EXPECT_EQ(game_record(), (std::vector<std::string>{game_folder.path().string()}));
}

TEST_F(LaunchGameTest, EveryFailureBeforeTheStartEndsTheCommandWithItsMessage) {
  // No record has been saved yet, so the launch stops at the not-installed message.
  EXPECT_EQ(launch_game("", {.checks = file_checks()}).error(), std::string(kNotInstalledText));

  record.entry_point = "bin/missing";
  EXPECT_EQ(launch("").error(), "entry point not among the installed files");

  auto checks = file_checks();
  // This resolver succeeds with a path that does not exist, so the error becomes the missing-entry
  // prefix plus the full path under the game folder.
  checks.resolve_entry = [](const std::filesystem::path&, const state::InstalledState&) -> Result<std::string> {
    return std::string("bin/also-missing");
  };
  EXPECT_EQ(launch_game("", {.checks = checks}).error(),
            std::string(kEntryFileMissingPrefix) + (game_folder / "bin" / "also-missing").string());

  record.entry_point = "bin/game";
  qw::testing::ServedResponse refused;
  refused.status = 404;
  refused.body = R"({"token":"t"})";
  server.serve("/session", refused);
  auto launched = launch("");
  ASSERT_FALSE(launched.ok());
  // The error is matched by prefix, because the rest of it names the address. In each failure
  // after this one, no game process starts and no record file appears.
  EXPECT_EQ(launched.error().rfind("HTTP status 404", 0), 0u) << launched.error();
  EXPECT_TRUE(launched_game_pids_now().empty());
  EXPECT_FALSE(std::filesystem::exists(record_file));

  // A token holding a byte that is not valid UTF-8 is refused while decoding, before any start.
  server.serve_text("/session", "{\"token\":\"t\xFF\"}");
  auto undecodable = launch("");
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(undecodable.error(), "error decoding response body: stream did not contain valid UTF-8");
  EXPECT_TRUE(launched_game_pids_now().empty());
  EXPECT_FALSE(std::filesystem::exists(record_file));

  // The filled template is a C string at the start: the game would see only "--name=abc".
  server.serve_text("/session", R"({"token":"abc\u0000def"})");
  // The token is decoded with a NUL inside it, and filling the template would carry that NUL into
  // the argument, so the launch refuses.
  record.launch_args = {"--name={token}"};
  auto with_nul = launch("");
  ASSERT_FALSE(with_nul.ok());
  EXPECT_EQ(with_nul.error(), "argument contains a NUL character");
  EXPECT_TRUE(launched_game_pids_now().empty());
  EXPECT_FALSE(std::filesystem::exists(record_file));
}

// A start that is refused, before or by the system, leaves the client's files
// as they were: the entry keeps the mode the download gave it.
TEST_F(LaunchGameTest, ARefusedStartLeavesTheEntrysModeAsItWas) {
  // Each case pairs a session reply and entry bytes with the error the launch must return.
  struct Case {
    const char* what;
    std::string session;
    std::string entry_bytes;
    std::string error;
  };
  // The first case fails before the start. The second passes every check, but the system cannot
  // run bytes that begin with the ELF magic and hold nothing else.
  const Case cases[] = {
      {"a NUL in an argument", R"({"token":"abc\u0000def","launchArgs":["--name={token}"]})", std::string(kStandInGame),
       "argument contains a NUL character"},
      {"no program the system can run", R"({"token":"t"})",
       std::string("\x7f"
                   "ELF, but nothing more"),
       "Exec format error (os error 8)"},
  };
  const std::filesystem::path entry = game_folder / "bin" / "game";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.serve_text("/session", c.session);
    qw::testing::write_file(entry, c.entry_bytes);
    // The mode is reset to 0644 for every case, so each case checks its own effect on it.
    ASSERT_EQ(::chmod(entry.c_str(), 0644), 0);
    record.file_hashes.clear();
    auto launched = launch("");
    ASSERT_FALSE(launched.ok());
    EXPECT_EQ(launched.error(), c.error);
    struct stat info {};
    ASSERT_EQ(::stat(entry.c_str(), &info), 0);
    // The 07777 mask also covers the setuid, setgid and sticky bits, so none of them may be added
    // either.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_TRUE(launched_game_pids_now().empty());
  }
}

// A second launch starts another game and does not replace the first. One close_game_process call
// then ends both recorded processes.
TEST_F(LaunchGameTest, TwoStartsRecordTwoGames) {
  ASSERT_TRUE(launch("").ok());
  ASSERT_TRUE(launch("").ok());
  auto ids = launched_game_pids_now();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  close_game_process(WindowEvent::CloseRequested);
  for (auto id : ids) EXPECT_FALSE(qw::testing::process_alive(static_cast<pid_t>(id)));
}

}  // namespace
}  // namespace qw::launch
