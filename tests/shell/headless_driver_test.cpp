#include "shell/headless_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "support/child_process.hpp"
#include "support/log_lines.hpp"
#include "support/manifest_signer.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"

namespace qw::shell {
namespace {

using nlohmann::json;
using qw::testing::IsolatedDataHome;
using qw::testing::lines_of;
using qw::testing::run_with_input;

// Runs the driver as a real process; the answers by their id's text.
struct DriverRun {
  // Stays -1 when the process could not be run, because run_driver then returns the default
  // result.
  int exit_code = -1;
  std::vector<json> lines;

  // Compares ids as JSON values, so an id of 1 never matches "1", and the first matching line
  // wins.
  const json& answer_for(const json& id) const {
    for (const auto& line : lines) {
      if (line.contains("id") && line["id"] == id) return line;
    }
    // Static, so the reference this returns when nothing matches is still valid after the call.
    static const json none;
    return none;
  }
};

// A failed start is recorded with EXPECT rather than ASSERT, so the caller gets an empty DriverRun
// and its own checks fail on that.
DriverRun run_driver(const std::string& input, const std::vector<std::string>& arguments = {}) {
  auto run = run_with_input(QW_HEADLESS_DRIVER, arguments, input);
  EXPECT_TRUE(run.ok()) << (run.ok() ? "" : run.error());
  DriverRun result;
  if (!run.ok()) return result;
  // In these tests the driver writes only to standard output; anything on standard error counts as
  // a failure.
  EXPECT_EQ(run->standard_error, "");
  result.exit_code = run->exit_code;
  // json::parse throws on a line that is not JSON, which fails the test.
  for (const auto& line : lines_of(run->standard_output)) result.lines.push_back(json::parse(line));
  return result;
}

// Seven input lines give five answers: the blank line gets no answer, and the last line is read
// without a final line feed.
TEST(HeadlessDriver, AnswersEveryRequestLineWithItsIdAndExitsAtTheEndOfInput) {
  IsolatedDataHome home;
  std::string input =
      R"({"id":1,"cmd":"record_frontend_error","args":{"message":"m","source":"s","line":1,"column":2,"stack":""}})"
      "\n"
      R"({"id":"two","cmd":"launch_Game","args":{}})"
      "\n\n"
      R"({"id":3,"cmd":"record_frontend_error","args":{"message":"m","source":"s","line":-1,"column":2,"stack":""}})"
      "\n"
      "not json\n"
      R"({"id":5,"cmd":"open_install_folder","args":{"installDir":"  "}})";  // no final line feed
  DriverRun run = run_driver(input);
  EXPECT_EQ(run.exit_code, 0);
  // Five answers, not six: the empty line between "two" and 3 is skipped.
  ASSERT_EQ(run.lines.size(), 5u);
  EXPECT_EQ(run.answer_for(1), json::parse(R"({"id":1,"ok":null})"));
  EXPECT_EQ(run.answer_for("two"), json::parse(R"({"id":"two","error":"command `launch_Game` not found"})"));
  EXPECT_EQ(run.answer_for(3)["error"],
            "invalid args `line` for command `record_frontend_error`: invalid value: integer `-1`, expected u32");
  // A line that is not JSON has no id to echo, so its answer carries a null id and is looked up
  // with nullptr.
  EXPECT_EQ(run.answer_for(nullptr)["error"], "invalid request line: expected ident at line 1 column 2");
  // An installDir of spaces only is treated as no folder chosen.
  EXPECT_EQ(run.answer_for(5)["error"], "Сначала выберите папку установки");
  // The first request's message reaches the launcher log under the isolated data folder.
  EXPECT_NE(qw::testing::read_file(home.data_dir() / "logs" / "launcher.log").find("frontend_error message=m"),
            std::string::npos);
}

TEST(HeadlessDriver, FetchesLoadsAndSavesAgainstTheLocalPublisher) {
  IsolatedDataHome home;
  qw::testing::NoProxyEnvironment no_proxy;
  qw::testing::PublisherServer server;
  json document = {{"version", "2.0.0"},
                   {"packageUrl", server.url("/client.zip")},
                   {"packageSha256", std::string(64, 'c')},
                   {"entryPoint", "game.swf"},
                   {"releaseNotes", "Новый сезон"}};
  // Signed with the test key; the driver below is started with the matching public key, so this
  // signature passes.
  server.serve_text("/manifest.json", qw::testing::sign_manifest(document)->dump(2));
  std::string source = server.url("/manifest.json");

  std::string input =
      json{{"id", 1},
           {"cmd", "save_settings"},
           {"args", {{"settings", {{"installDir", "/games/q"}, {"manifestSource", source}}}}}}
          .dump() +
      "\n" + json{{"id", 2}, {"cmd", "fetch_manifest"}, {"args", {{"source", source}}}}.dump() + "\n" +
      json{{"id", 3}, {"cmd", "fetch_manifest"}, {"args", {{"source", server.url("/missing.json")}}}}.dump() + "\n" +
      json{{"id", 4}, {"cmd", "load_launcher_state"}}.dump() + "\n";
  DriverRun run = run_driver(input, {"--manifest-public-key", std::string(qw::testing::kTestManifestPublicKey)});
  EXPECT_EQ(run.exit_code, 0);
  // Requests run in order within one process: the settings saved by 1 are the ones
  // load_launcher_state returns at 4.
  ASSERT_EQ(run.lines.size(), 4u) << "every answer is out before the driver exits";

  EXPECT_EQ(run.answer_for(1)["ok"], nullptr);
  const json& manifest = run.answer_for(2)["ok"];
  EXPECT_EQ(manifest["version"], "2.0.0");
  EXPECT_EQ(manifest["releaseNotes"], "Новый сезон");
  // The served document has no launcherUpdate, and the answer gives null for it.
  EXPECT_EQ(manifest["launcherUpdate"], nullptr);
  // rfind at position 0 tests for a prefix: only the start of the error text is fixed, the rest
  // depends on the failure.
  EXPECT_EQ(run.answer_for(3)["error"].get<std::string>().rfind("Manifest JSON не читается: ", 0), 0u);
  const json& state = run.answer_for(4)["ok"];
  EXPECT_EQ(state["settings"], (json{{"installDir", "/games/q"}, {"manifestSource", source}}));
  EXPECT_EQ(state["defaultManifestSource"], std::string(kDefaultManifestUrl));

  auto messages = qw::testing::logged_messages(home.data_dir());
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "fetch_manifest_ok source=" + source +
                          " version=2.0.0 files=0 bytes=0 launcher_update=none required=false"),
            messages.end());
}

// With no --manifest-public-key option, a manifest signed with the test key fails the signature
// check.
TEST(HeadlessDriver, ChecksManifestsWithTheBuiltInKeyByDefault) {
  IsolatedDataHome home;
  qw::testing::NoProxyEnvironment no_proxy;
  qw::testing::PublisherServer server;
  json document = {
      {"version", "2.0.0"}, {"packageUrl", "u"}, {"packageSha256", std::string(64, 'c')}, {"entryPoint", "e"}};
  server.serve_text("/manifest.json", qw::testing::sign_manifest(document)->dump());
  DriverRun run = run_driver(
      json{{"id", 1}, {"cmd", "fetch_manifest"}, {"args", {{"source", server.url("/manifest.json")}}}}.dump());
  EXPECT_EQ(run.answer_for(1)["error"], "Manifest signature не прошла проверку. Возможна подмена manifest.");
}

TEST(HeadlessDriver, RefusesToInstallIntoTheHomeFolderWhatHoldsItOrAPersonalFolderAndWritesNothingThere) {
  IsolatedDataHome home;
  const std::filesystem::path user_home = home.root() / "home";
  qw::testing::write_file(user_home / "notes.txt", "mine");
  // Names the download folder as Загрузки under $HOME, which is why user_home/Загрузки appears
  // among the refused folders below.
  qw::testing::write_file(home.root() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
  const json manifest = {{"version", "2.0.0"},
                         {"packageUrl", "http://127.0.0.1:9/client.zip"},
                         {"packageSha256", std::string(64, 'c')},
                         {"entryPoint", "game.exe"}};
  // The last folder reaches home through "sub/.." and ends in a slash; the expected message
  // repeats that text as it was given.
  const std::vector<std::string> folders = {user_home.string(), (user_home / "Загрузки").string(),
                                            (user_home / "Desktop").string(), home.root().string(),
                                            (user_home / "sub" / ".." / "").string()};
  for (const auto& folder : folders) {  // one driver each: a second install would find the first running
    DriverRun run = run_driver(
        json{{"id", 1}, {"cmd", "install_update"}, {"args", {{"manifest", manifest}, {"installDir", folder}}}}.dump());
    EXPECT_EQ(run.answer_for(1)["error"],
              "Эта папка не подходит для установки клиента: " + folder + ". Выберите отдельную папку для игры");
  }
  // After every refusal the home folder holds only notes.txt, so no refused install created
  // anything there.
  std::vector<std::filesystem::path> in_home;
  for (const auto& entry : std::filesystem::directory_iterator(user_home)) in_home.push_back(entry.path());
  EXPECT_EQ(in_home, std::vector<std::filesystem::path>{user_home / "notes.txt"});
  auto messages = qw::testing::logged_messages(home.data_dir());
  // Only the first three messages are checked, and they come from the first run (folders[0]): the
  // request, the package summary and the error.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], "install_update version=2.0.0 install_dir=" + folders[0]);
  EXPECT_EQ(messages[1], "install_update_package version=2.0.0 files=0 bytes=0 file_manifest=false");
  EXPECT_EQ(messages[2], "install_update_error version=2.0.0 err=Эта папка не подходит для установки клиента: " +
                             folders[0] + ". Выберите отдельную папку для игры");
}

// The home folder outside /home, the data and cache folders at their defaults
// under it, the config and state folders and the documents folder elsewhere.
TEST(HeadlessDriver, RefusesEveryFolderWhoseRemovalTakesMoreThanTheGameAsTheEnvironmentNamesThem) {
  namespace fs = std::filesystem;
  using qw::testing::ScopedEnvironment;
  IsolatedDataHome home;
  const fs::path root = home.root();
  const fs::path alice = root / "users" / "alice";
  const fs::path data = alice / ".local" / "share" / "Quenwick" / "Launcher";
  qw::testing::write_file(alice / "thesis.txt", "mine");
  qw::testing::write_file(root / "settings" / "user-dirs.dirs",
                          "XDG_DOCUMENTS_DIR=\"" + (root / "papers" / "Documents").string() + "\"\n");
  ScopedEnvironment home_folder("HOME", alice.string());
  ScopedEnvironment data_home("XDG_DATA_HOME", std::nullopt);
  ScopedEnvironment config_home("XDG_CONFIG_HOME", (root / "settings").string());
  ScopedEnvironment cache_home("XDG_CACHE_HOME", std::nullopt);
  ScopedEnvironment state_home("XDG_STATE_HOME", (root / "var" / "state").string());
  const json manifest = {{"version", "2.0.0"},
                         {"packageUrl", "http://127.0.0.1:9/client.zip"},
                         {"packageSha256", std::string(64, 'c')},
                         {"entryPoint", "game.exe"}};
  // Pairs a folder with whether the driver is expected to refuse it.
  struct Case {
    fs::path folder;
    bool refused;
  };
  // XDG_DATA_HOME and XDG_CACHE_HOME are unset, so the defaults .local/share and .cache under
  // alice apply; config, state and documents point elsewhere under root, and each of their folders
  // and parents is refused.
  const std::vector<Case> cases = {
      {root / "users", true},
      {alice / ".local", true},
      {alice / ".local" / "share", true},
      {alice / ".cache", true},
      {alice / ".local" / "share" / "Quenwick", true},
      {data, true},
      {root / "settings", true},
      {root / "var" / "state", true},
      {root / "papers", true},
      {alice / "Games" / "Quenwick", false},
      {alice / ".local" / "share" / "Quenwick" / "Game", false},
      {root / "var" / "games", false},
  };
  for (const auto& c : cases) {  // one driver each: a second install would find the first running
    SCOPED_TRACE(c.folder);
    // Checked before the run, so the test can show that a refusal neither creates nor removes the
    // folder.
    const bool existed = fs::exists(c.folder);
    DriverRun run = run_driver(json{
        {"id", 1}, {"cmd", "install_update"}, {"args", {{"manifest", manifest}, {"installDir", c.folder.string()}}}}
                                   .dump());
    const std::string refusal =
        "Эта папка не подходит для установки клиента: " + c.folder.string() + ". Выберите отдельную папку для игры";
    // An accepted folder only has to get an answer other than the refusal; what the install does
    // after that is not checked here.
    EXPECT_EQ(run.answer_for(1)["error"] == refusal, c.refused) << run.answer_for(1);
    EXPECT_EQ(fs::exists(c.folder), c.refused ? existed : true) << "an accepted folder is created, a refused one not";
  }
  EXPECT_EQ(qw::testing::read_file(alice / "thesis.txt"), "mine");
  // Log lines under alice's default data folder show that the driver found its data folder from
  // HOME alone.
  EXPECT_FALSE(qw::testing::logged_messages(data).empty()) << "the data folder is the default one under home";
}

// The pipes a process holds, as "pipe:[inode]" texts, from its descriptor list.
std::set<std::string> pipes_in(const std::vector<std::string>& descriptor_targets) {
  // rfind at position 0 keeps only targets that begin with "pipe:".
  std::set<std::string> pipes;
  for (const auto& target : descriptor_targets) {
    if (target.rfind("pipe:", 0) == 0) pipes.insert(target);
  }
  return pipes;
}

// Reads the target of each link in /proc/self/fd; an entry that cannot be read, such as the
// listing's own descriptor once it has closed, is skipped.
std::set<std::string> pipes_of_this_process() {
  std::vector<std::string> targets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error) targets.push_back(target.string());
  }
  return pipes_in(targets);
}

TEST(HeadlessDriver, WhatAStartedProgramPrintsStaysOutOfTheAnswers) {
  IsolatedDataHome home;
  qw::testing::TempFolder bin;
  qw::testing::TempFolder records;
  // A file manager that talks on both of its streams and lists what its descriptors hold.
  qw::testing::write_file(bin / "xdg-open",
                          "#!/bin/sh\necho \"stand-in opened $1\"\necho \"stand-in warns\" >&2\n"
                          "for f in /proc/$$/fd/*; do readlink \"$f\"; done > '" +
                              records.path().string() + "/'$$\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  qw::testing::ScopedEnvironment search_path("PATH", bin.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
  qw::testing::TempFolder games;
  std::string open_folder =
      json{{"id", 1}, {"cmd", "open_install_folder"}, {"args", {{"installDir", (games / "q").string()}}}}.dump();
  std::string open_logs = json{{"id", 2}, {"cmd", "open_logs_folder"}}.dump();
  std::string record = json{{"id", 3},
                            {"cmd", "record_frontend_error"},
                            {"args", {{"message", "m"}, {"source", "s"}, {"line", 1}, {"column", 1}, {"stack", ""}}}}
                           .dump();
  // Pipes that whatever runs the tests handed down are no concern of the driver's.
  const std::set<std::string> inherited = pipes_of_this_process();

  auto run = run_with_input(QW_HEADLESS_DRIVER, {}, open_folder + "\n" + open_logs + "\n" + record + "\n");
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 0);
  auto lines = lines_of(run->standard_output);
  ASSERT_EQ(lines.size(), 3u) << run->standard_output;
  for (const auto& line : lines) {
    // With exceptions off, a line that is not JSON becomes a discarded value, and the ASSERT below
    // reports that line.
    json answer = json::parse(line, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << line;
    EXPECT_EQ(answer["ok"], nullptr) << line;
  }
  // Both pipes stay open until the stand-ins have ended, so all their lines are in.
  EXPECT_NE(run->standard_error.find("stand-in opened " + (games / "q").string()), std::string::npos)
      << run->standard_error;
  EXPECT_NE(run->standard_error.find("stand-in opened " + (home.data_dir() / "logs").string()), std::string::npos);
  EXPECT_NE(run->standard_error.find("stand-in warns"), std::string::npos);

  // Each stand-in holds one pipe of the driver's, the standard error's, not the answers'.
  size_t stand_ins = 0;
  for (const auto& entry : std::filesystem::directory_iterator(records.path())) {
    ++stand_ins;
    std::set<std::string> pipes = pipes_in(lines_of(qw::testing::read_file(entry.path())));
    // Once the pipes the test process inherited are removed, only the pipes the driver passed on
    // are left.
    for (const auto& pipe : inherited) pipes.erase(pipe);
    EXPECT_EQ(pipes.size(), 1u) << qw::testing::read_file(entry.path());
  }
  EXPECT_EQ(stand_ins, 2u);
}

// The payload text is put in as raw JSON, so its escaped quotes and Cyrillic text come out
// unchanged.
TEST(HeadlessDriver, WritesEventsAsLinesOfTheirOwn) {
  EXPECT_EQ(event_line("launcher-progress", R"({"phase":"download","percent":7,"message":"Загрузка \"a\""})"),
            R"({"event":"launcher-progress","payload":{"phase":"download","percent":7,"message":"Загрузка \"a\""}})");
}

TEST(HeadlessDriver, RefusesAnUnknownOption) {
  // With empty input, an unknown option must end the driver with exit code 2 and a usage text on
  // standard error.
  auto run = run_with_input(QW_HEADLESS_DRIVER, {"--window"}, "");
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 2);
  EXPECT_NE(run->standard_error.find("usage:"), std::string::npos);
}

}  // namespace
}  // namespace qw::shell
