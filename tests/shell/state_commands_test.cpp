/*
 * Drives the load_launcher_state and save_settings commands through CommandTest against an
 * isolated data home. It checks the exact answers, the resulting settings.json and installed.json,
 * and the logged command names. Loading rewrites a usable settings file in its current two-member
 * form and moves an unusable one aside as settings.broken-*; a file with invalid UTF-8 instead
 * fails the load and is left untouched. Saving stores what was sent and leaves normalisation to
 * the next load. Cases that could block or need a process without a home run the command in a
 * separate process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "platform/environment.hpp"
#include "platform/system_error.hpp"
#include "shell_test_support.hpp"
#include "state/device_identity.hpp"
#include "state/installed_state.hpp"
#include "support/forked_call.hpp"
#include "support/log_lines.hpp"
#include "support/private_mounts.hpp"
#include "support/temp_folder.hpp"

namespace qw::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qw::testing::read_file;
using qw::testing::write_file;

// The build's default manifest URL, which the loader puts in place of a blank or missing source.
const std::string kDefault(kDefaultManifestUrl);

// Builds the exact text the launcher writes: two-space indent, installDir first. json dump quotes
// and escapes the values, so a path with backslashes such as legacy_home compares byte for byte.
std::string settings_file(const std::string& install_dir, const std::string& manifest_source) {
  return "{\n  \"installDir\": " + json(install_dir).dump() +
         ",\n  \"manifestSource\": " + json(manifest_source).dump() + "\n}";
}

class StateCommandsTest : public testing::CommandTest, public ::testing::Test {
 protected:
  fs::path settings_path() const { return home_.data_dir() / "settings.json"; }

  // Fails the test but still returns an empty json value when the load is refused, so callers can
  // index the result without crashing.
  json load() {
    auto answer = call("load_launcher_state", json::object());
    EXPECT_TRUE(answer->ok()) << answer->error();
    return answer->ok() ? json::parse(**answer) : json();
  }

  // Lists the settings.broken-* files in the data folder. Their count shows whether a settings
  // file was moved aside.
  std::vector<fs::path> quarantined() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(home_.data_dir())) {
      if (entry.path().filename().string().rfind("settings.broken-", 0) == 0) found.push_back(entry.path());
    }
    return found;
  }

  qw::testing::IsolatedDataHome home_;
};

// The answer must be this exact compact string, with the keys in this order and installed null on
// a fresh home. The only log line must be the command's name.
TEST_F(StateCommandsTest, TheAnswerHoldsTheLauncherFactsInOrderAndIsCompact) {
  auto answer = call("load_launcher_state", json::object());
  ASSERT_TRUE(answer->ok()) << answer->error();
  const std::string expected_start =
      R"({"launcherVersion":")" + std::string(kLauncherVersion) + R"(","platform":")" +
      std::string(platform::kPlatformName) + R"(","arch":")" + std::string(platform::architecture_name()) +
      R"(","deviceIdHash":")" + state::device_id_hash() + R"(","defaultManifestSource":")" + kDefault +
      R"(","settings":{"installDir":"","manifestSource":")" + kDefault + R"("},"installed":null})";
  EXPECT_EQ(**answer, expected_start);
  EXPECT_EQ(qw::testing::logged_messages(home_.data_dir()), std::vector<std::string>{"load_launcher_state"});
}

TEST_F(StateCommandsTest, LoadingBringsEveryFormOfTheSettingsFileToTheCurrentOne) {
  const std::string legacy_home = "C:\\Users\\User\\AppData\\Local\\Quenwick\\Game";
  struct Case {
    std::string name;
    std::optional<std::string> file;  // nullopt: no settings.json
    std::string install_dir;          // answered and stored
    std::string manifest_source;
    bool quarantined;
  };
  // Each row starts from an empty data folder. Usable forms are rewritten in the current form; for
  // example, the array ["/g","m"] becomes installDir /g and manifestSource m. A legacy InstallPath
  // keeps its path but takes the default source, and one equal to legacy_home becomes empty. Rows
  // marked quarantined fall back to an empty folder and the default source.
  std::vector<Case> cases = {
      {"first start", std::nullopt, "", kDefault, false},
      {"current form", settings_file("/games/q", "https://mirror.example/m.json"), "/games/q",
       "https://mirror.example/m.json", false},
      {"normalised on load", settings_file(legacy_home, "  "), "", kDefault, false},
      {"extra member", R"({"theme":{"dark":true},"manifestSource":"m","installDir":"/g"})", "/g", "m", false},
      {"array form", R"(["/g", "m"])", "/g", "m", false},
      {"legacy file", R"({"InstallPath":"/old/games","manifestSource":"ignored"})", "/old/games", kDefault, false},
      {"legacy default folder", R"({"InstallPath":)" + json(legacy_home).dump() + "}", "", kDefault, false},
      {"installDir null", R"({"installDir":null,"manifestSource":"m"})", "", kDefault, true},
      {"byte-order mark", "\xEF\xBB\xBF" + settings_file("/g", "m"), "", kDefault, true},
      {"not JSON", "{installDir:", "", kDefault, true},
      {"InstallPath not a string", R"({"InstallPath":5})", "", kDefault, true},
      {"member given twice", R"({"installDir":"/a","installDir":"/b","manifestSource":"m"})", "", kDefault, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears both the settings file and any broken copy left by the previous row.
    fs::remove_all(home_.data_dir());
    if (c.file) write_file(settings_path(), *c.file);
    json state = load();
    EXPECT_EQ(state["settings"], (json{{"installDir", c.install_dir}, {"manifestSource", c.manifest_source}}));
    // Even a first start, or a file already in the current form, leaves the file in exactly this
    // text.
    EXPECT_EQ(read_file(settings_path()), settings_file(c.install_dir, c.manifest_source));
    EXPECT_EQ(quarantined().size(), c.quarantined ? 1u : 0u);
    if (c.quarantined) {
      // The moved-aside file keeps the original bytes; file is set in every row marked
      // quarantined.
      EXPECT_EQ(read_file(quarantined()[0]), *c.file);
    }
  }
}

// Invalid UTF-8 inside a string counts as a read failure, not a broken file. The load fails with
// the platform's text, and nothing is rewritten or moved aside.
TEST_F(StateCommandsTest, AnUnreadableSettingsFileFailsTheLoadAndStaysUntouched) {
  write_file(settings_path(), "{\"installDir\":\"\xFF\"}");
  auto answer = call("load_launcher_state", json::object());
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), platform::kInvalidUtf8Text);
  EXPECT_EQ(read_file(settings_path()), "{\"installDir\":\"\xFF\"}");
  EXPECT_TRUE(quarantined().empty());
}

// A pipe or a device in a state file's place is neither waited on nor read:
// settings.json fails the load as an unreadable file does, installed.json
// counts as no record; a link to a regular file is read as the file.
TEST_F(StateCommandsTest, APipeOrDeviceAsAStateFileIsReadAsAnUnreadableFile) {
  const fs::path installed = home_.data_dir() / "installed.json";
  const fs::path target = home_.data_dir() / "elsewhere.json";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string answer;  // "error: <text>", or the settings and the installed record's version answered
    bool still_there;    // the file's place still holds what the test put there
  };
  const std::string record =
      R"({"version":"1","packageSha256":"ab","entryPoint":"g.swf","installDir":"/g","updatedAtUtc":"1"})";
  const std::string refused = "error: " + std::string(platform::kNotRegularFileText);
  // A link to a regular settings file is followed, and the rewrite after the load replaces the
  // link with a file, so the inode changes and still_there is false. The pipe and /dev/null cases
  // keep their entry.
  const Case cases[] = {
      {"settings.json a pipe", [&] { ASSERT_EQ(::mkfifo(settings_path().c_str(), 0600), 0); }, refused, true},
      {"settings.json a link to /dev/null", [&] { fs::create_symlink("/dev/null", settings_path()); }, refused, true},
      {"settings.json a link to a settings file",
       [&] {
         write_file(target, settings_file("/games/q", "https://example.test/m.json"));
         fs::create_symlink(target, settings_path());
       },
       R"({"installDir":"/games/q","manifestSource":"https://example.test/m.json"} null)", false},
      {"installed.json a pipe", [&] { ASSERT_EQ(::mkfifo(installed.c_str(), 0600), 0); },
       R"({"installDir":"","manifestSource":")" + kDefault + R"("} null)", true},
      {"installed.json a link to /dev/null", [&] { fs::create_symlink("/dev/null", installed); },
       R"({"installDir":"","manifestSource":")" + kDefault + R"("} null)", true},
      {"installed.json a link to a record",
       [&] {
         write_file(target, record);
         fs::create_symlink(target, installed);
       },
       R"({"installDir":"","manifestSource":")" + kDefault + R"("} version 1)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_.data_dir());
    fs::create_directories(home_.data_dir());
    c.prepare();
    struct stat before {};
    // The case name tells which of the two files the row replaced.
    const fs::path place = std::string(c.name).starts_with("settings") ? settings_path() : installed;
    // lstat rather than stat, so the inode compared is the pipe or link itself and not its target.
    ASSERT_EQ(::lstat(place.c_str(), &before), 0);

    // The load runs in a forked child with a ten-second deadline. A loader that blocked opening
    // the pipe then fails this case instead of hanging the suite.
    auto answered = qw::testing::run_in_child(
        [&] {
          auto answer = call("load_launcher_state", json::object());
          if (!answer->ok()) return "error: " + answer->error();
          json state = json::parse(**answer);
          const json& record = state["installed"];
          return state["settings"].dump() + " " +
                 (record.is_object() ? "version " + record["version"].get<std::string>() : record.dump());
        },
        {.deadline = std::chrono::seconds(10)});
    ASSERT_TRUE(answered.ok()) << answered.error();
    EXPECT_EQ(*answered, c.answer);
    struct stat after {};
    // The same inode means the pipe, link or device entry was left in place.
    const bool same = ::lstat(place.c_str(), &after) == 0 && after.st_ino == before.st_ino;
    EXPECT_EQ(same, c.still_there);
    EXPECT_TRUE(quarantined().empty());
  }
}

TEST_F(StateCommandsTest, SaveStoresTheSettingsAsSentAndTheNextLoadNormalisesThem) {
  // The unknown member x is dropped and the empty source is stored as sent. Only the next load
  // replaces it with the default and rewrites the file.
  auto saved = call("save_settings", {{"settings", {{"installDir", "/games/q"}, {"manifestSource", ""}, {"x", 1}}}});
  ASSERT_TRUE(saved->ok()) << saved->error();
  EXPECT_EQ(**saved, "null");
  EXPECT_EQ(read_file(settings_path()), settings_file("/games/q", ""));

  json state = load();
  EXPECT_EQ(state["settings"], (json{{"installDir", "/games/q"}, {"manifestSource", kDefault}}));
  EXPECT_EQ(read_file(settings_path()), settings_file("/games/q", kDefault));
  EXPECT_EQ(qw::testing::logged_messages(home_.data_dir()),
            (std::vector<std::string>{"save_settings", "load_launcher_state"}));

  // Save accepts the two-element array form as well and writes it in object form.
  auto array_form = call("save_settings", {{"settings", {"/a", "b"}}});
  ASSERT_TRUE(array_form->ok()) << array_form->error();
  EXPECT_EQ(read_file(settings_path()), settings_file("/a", "b"));
}

TEST_F(StateCommandsTest, SaveRejectsIllFormedSettingsBeforeLoggingOrWriting) {
  const std::string prefix = "invalid args `settings` for command `save_settings`: ";
  struct Case {
    json arguments;
    std::string error;
  };
  // Each malformed argument fails with the parser's message after the common prefix. Nothing is
  // written or logged, which is checked after the loop.
  std::vector<Case> cases = {
      {json::object(), prefix + "missing required key settings"},
      {{{"settings", nullptr}}, prefix + "invalid type: null, expected struct LauncherSettings"},
      {{{"settings", {{"installDir", "/g"}}}}, prefix + "missing field `manifestSource`"},
      {{{"settings", {{"installDir", 1}, {"manifestSource", "m"}}}},
       prefix + "invalid type: integer `1`, expected a string"},
      {{{"settings", {"/g"}}}, prefix + "invalid length 1, expected struct LauncherSettings with 2 elements"},
      {{{"settings", {"/g", "m", "extra"}}},
       prefix + "invalid length 3, expected struct LauncherSettings with 2 elements"},
  };
  for (const auto& c : cases) {
    auto answer = call("save_settings", c.arguments);
    ASSERT_FALSE(answer->ok()) << c.arguments.dump();
    EXPECT_EQ(answer->error(), c.error);
  }
  EXPECT_FALSE(fs::exists(settings_path()));
  EXPECT_TRUE(qw::testing::logged_messages(home_.data_dir()).empty());
}

TEST_F(StateCommandsTest, TheInstalledRecordIsAnsweredAndABrokenOneCountsAsNone) {
  state::InstalledState installed;
  installed.version = "1.2.3";
  installed.package_sha256 = std::string(64, 'a');
  installed.entry_point = "game.swf";
  installed.install_dir = "/games/q";
  installed.updated_at_utc = "1700000000";
  ASSERT_TRUE(state::save_installed_state(home_.data_dir() / "installed.json", installed).ok());
  json state = load();
  // A saved record comes back as the same JSON that installed_state_to_json produces.
  EXPECT_EQ(state["installed"], json::parse(state::installed_state_to_json(installed)));

  // An unparsable installed.json is answered as null and no longer exists in its place after the
  // load.
  write_file(home_.data_dir() / "installed.json", "{broken");
  state = load();
  EXPECT_TRUE(state["installed"].is_null());
  EXPECT_FALSE(fs::exists(home_.data_dir() / "installed.json")) << "moved aside by the record loader";
}

// Both answer on the calling thread, so the forked child can call them.
TEST_F(StateCommandsTest, BothCommandsFailWithoutADataFolder) {
  // Skips where the process cannot get a mount namespace of its own, which the no-home run needs.
  if (auto refused = qw::testing::own_mount_namespace_refusal()) {
    GTEST_SKIP() << "needs a mount namespace of its own to give the account no home: " << *refused;
  }
  auto answers = qw::testing::run_without_any_home([&] {
    auto loaded = call("load_launcher_state", json::object());
    auto saved = call("save_settings", {{"settings", {"/g", "m"}}});
    return (loaded->ok() ? std::string("loaded") : loaded->error()) + " | " +
           (saved->ok() ? std::string("saved") : saved->error());
  });
  ASSERT_TRUE(answers.ok()) << answers.error();
  // Both commands answer with the same error text, joined by " | ".
  EXPECT_EQ(*answers, "Не удалось определить папку данных лаунчера | Не удалось определить папку данных лаунчера");
}

}  // namespace
}  // namespace qw::shell
