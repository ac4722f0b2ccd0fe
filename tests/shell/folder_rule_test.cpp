// The folder rule through the two doors that reach a folder: install_update
// as the page sends it (the headless driver, a real process) and the
// uninstaller mode (the built launcher copied into the folder). Each runs in
// a forked child with a mount namespace of its own, where the password
// database names the account's home of the test, that home is mounted a
// second time and a disk is mounted (support/account_scene.hpp); HOME is
// unset, so the account's home comes from the password database alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "install/install_paths.hpp"
#include "manifest/manifest.hpp"
#include "platform/process.hpp"
#include "state/sha256.hpp"
#include "support/account_scene.hpp"
#include "support/child_process.hpp"
#include "support/forked_call.hpp"
#include "support/log_lines.hpp"
#include "support/private_mounts.hpp"
#include "support/temp_folder.hpp"

namespace qw::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qw::testing::AccountScene;
using qw::testing::read_file;
using qw::testing::write_file;

// Room on the mounted disks for a copy of a launcher program and the client.
constexpr std::uint64_t kDiskBytes = std::uint64_t{400} * 1024 * 1024;

// Every file below the folder with its bytes' digest, links not followed;
// the launcher's own log, which every command writes to, left out.
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(folder, error))) return files;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->path().filename() == "launcher.log") continue;
    if (it->is_regular_file(error) && !it->is_symlink(error)) {
      files[it->path().lexically_relative(folder).string()] = state::sha256_file_hex(it->path()).value();
    }
  }
  return files;
}

// Every file that was there before is still there with the same bytes.
bool keeps(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
  return std::all_of(before.begin(), before.end(), [&](const auto& file) {
    auto found = after.find(file.first);
    return found != after.end() && found->second == file.second;
  });
}

// The folders a player might pick that hold what is not the game's.
std::vector<fs::path> refused_folders(const AccountScene& scene) {
  const fs::path& h = scene.home();
  const fs::path& r = scene.root();
  return {h,
          h / "Documents",
          h / "Downloads",
          h / ".config",
          h / ".local" / "share",
          h / ".local",
          h / ".local" / "bin",
          h / ".ssh",
          r / "run" / "user" / "1000",
          r / "tools" / "bin",
          r / "link-to-home",
          r / "second-home",
          r / "second-home" / "Documents",
          r / "mnt" / "data",
          scene.data_dir()};
}

// What players choose; /opt is a disk of the child's own. The link to the
// game folder comes first: the uninstaller removes the folder it leads to.
std::vector<fs::path> accepted_folders(const AccountScene& scene) {
  return {scene.root() / "link-to-game", scene.home() / "Games" / "Quenwick",
          scene.home() / "Quenwick",     scene.data_home() / "Quenwick" / "Game",
          "/opt/games/quenwick",         scene.root() / "mnt" / "data" / "Games" / "Quenwick"};
}

// A two-file client installed file by file from local files.
json client_manifest(const fs::path& source) {
  manifest::LauncherManifest m;
  m.version = "1.0.0";
  manifest::FileManifest files{"", {}};
  for (const auto& [name, content] : {std::pair<std::string, std::string>{"QuenwickStandalone.swf", "FWS"},
                                      std::pair<std::string, std::string>{"data/level.bin", "level"}}) {
    write_file(source / name, content);
    files.files.push_back({name, state::sha256_hex(content), content.size(), (source / name).string()});
  }
  m.entry_point = "QuenwickStandalone.swf";
  m.packages["default"] = {"", "", 0, m.entry_point, {}, files};
  return manifest::launcher_manifest_json(m);
}

json install_answer(const json& manifest, const fs::path& folder) {
  const std::string request =
      json{{"id", 1}, {"cmd", "install_update"}, {"args", {{"manifest", manifest}, {"installDir", folder.string()}}}}
          .dump() +
      "\n";
  auto run = qw::testing::run_with_input(QW_HEADLESS_DRIVER, {}, request);
  if (!run) return json{{"error", "the driver did not run: " + run.error()}};
  for (const auto& line : qw::testing::lines_of(run->standard_output)) {
    json parsed = json::parse(line);
    if (parsed.contains("id")) return parsed;
  }
  return json{{"error", "no answer"}};
}

TEST(FolderRule, TheInstallCommandRefusesEveryFolderOfTheAccountAndInstallsWherePlayersChoose) {
  if (auto refused = qw::testing::own_mount_namespace_refusal()) {
    GTEST_SKIP() << "needs a mount namespace of its own for the account's home, a bind mount and a disk: " << *refused;
  }
  AccountScene scene;
  qw::testing::TempFolder source;
  const json manifest = client_manifest(source.path());
  auto report = qw::testing::run_in_child(
      [&] {
        if (auto mounted = scene.mount_around(kDiskBytes); !mounted) return mounted.error();
        if (auto opt = qw::testing::mount_small_disk("/opt", kDiskBytes); !opt) return opt.error();
        scene.set_environment(std::nullopt);
        std::string text;
        for (const auto& folder : refused_folders(scene)) {
          const auto before = contents(folder);
          const json answer = install_answer(manifest, folder);
          const bool refused = answer.value("error", "") == install::protected_folder_message(folder.string());
          const bool untouched = keeps(before, contents(folder)) && !fs::exists(folder / "QuenwickStandalone.swf");
          text += folder.string() + (refused ? ": refused" : ": " + answer.dump()) +
                  (untouched ? "" : ", and its files changed") + "\n";
        }
        for (const auto& folder : accepted_folders(scene)) {
          const json answer = install_answer(manifest, folder);
          const bool installed = answer.contains("ok") && read_file(folder / "data" / "level.bin") == "level" &&
                                 fs::exists(folder / "QuenwickGameUninstaller");
          text += folder.string() + (installed ? ": installed" : ": " + answer.dump()) + "\n";
        }
        return text;
      },
      {.own_mount_namespace = true, .deadline = 240s});
  ASSERT_TRUE(report.ok()) << report.error();
  std::string expected;
  for (const auto& folder : refused_folders(scene)) expected += folder.string() + ": refused\n";
  for (const auto& folder : accepted_folders(scene)) expected += folder.string() + ": installed\n";
  EXPECT_EQ(*report, expected);
}

// With HOME empty or relative and no XDG variable, the data folder is the
// account's, found through the password database.
TEST(FolderRule, WithoutAnAbsoluteHomeTheInstallKeepsItsRecordUnderTheAccountsHome) {
  if (auto refused = qw::testing::own_mount_namespace_refusal()) {
    GTEST_SKIP() << "needs a mount namespace of its own for the account's home: " << *refused;
  }
  AccountScene scene;
  qw::testing::TempFolder source;
  const json manifest = client_manifest(source.path());
  for (const char* home : {"", "relative/home"}) {
    SCOPED_TRACE(std::string("HOME \"") + home + "\"");
    auto report = qw::testing::run_in_child(
        [&] {
          if (auto mounted = scene.mount_around(); !mounted) return mounted.error();
          scene.set_environment(std::string(home));
          ::unsetenv("XDG_DATA_HOME");
          ::unsetenv("XDG_CONFIG_HOME");
          const json answer = install_answer(manifest, scene.home() / "Games" / "Quenwick");
          const fs::path record = scene.home() / ".local" / "share" / "Quenwick" / "Launcher" / "installed.json";
          return answer.contains("ok") && fs::exists(record) ? std::string("installed") : answer.dump();
        },
        {.own_mount_namespace = true, .deadline = 60s});
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(*report, "installed");
  }
}

#ifdef QW_LAUNCHER_PROGRAM  // a build without the window front end has no launcher program

// Links followed: a link to the game folder is gone with the folder.
bool wait_until_gone(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fs::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The launcher copied into a marked game folder under the uninstaller's
// name and started there; a hard link where the folder's disk allows one.
Status run_as_uninstaller(const fs::path& folder) {
  write_file(folder / ".quenwick_game_install", "Quenwick game install folder\n");
  write_file(folder / "QuenwickStandalone.swf", "FWS");
  const fs::path copy = folder / "QuenwickGameUninstaller";
  std::error_code error;
  fs::remove(copy, error);  // one an earlier row put in the same folder by another path
  fs::create_hard_link(QW_LAUNCHER_PROGRAM, copy, error);
  if (error) fs::copy_file(QW_LAUNCHER_PROGRAM, copy, fs::copy_options::overwrite_existing);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  auto run = platform::run_and_capture(copy.string(), {});
  if (!run) return std::move(run).take_error();
  if (run->exit_code != 0) return fail("exit code " + std::to_string(run->exit_code));
  return success();
}

bool wait_for_done_lines(const fs::path& script_log, std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::size_t done = 0;
    for (const auto& line : qw::testing::lines_of(fs::exists(script_log) ? read_file(script_log) : "")) {
      done += line.find(" done attempt=") != std::string::npos ? 1 : 0;
    }
    if (done >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

bool logged(const fs::path& data_dir, const std::string& message) {
  const auto messages = qw::testing::logged_messages(data_dir);
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

TEST(FolderRule, TheUninstallerModeRemovesOnlyAFolderThatHoldsNothingButTheGame) {
  if (auto refused = qw::testing::own_mount_namespace_refusal()) {
    GTEST_SKIP() << "needs a mount namespace of its own for the account's home, a bind mount and a disk: " << *refused;
  }
  AccountScene scene;
  // A game folder that holds a disk of its own: the disk's files are not the game's.
  const fs::path holds_disk = scene.home() / "Games" / "With a disk";
  auto report = qw::testing::run_in_child(
      [&] {
        if (auto mounted = scene.mount_around(kDiskBytes); !mounted) return mounted.error();
        if (auto opt = qw::testing::mount_small_disk("/opt", kDiskBytes); !opt) return opt.error();
        if (auto inner = qw::testing::mount_small_disk(holds_disk / "data", 1024 * 1024); !inner) return inner.error();
        write_file(holds_disk / "data" / "moved.pak", "the user's");
        scene.set_environment(std::nullopt);
        std::vector<fs::path> refused = refused_folders(scene);
        refused.push_back(holds_disk);
        std::string text;
        const fs::path script_log = scene.data_dir() / "logs" / "game-uninstaller.log";
        for (const auto& folder : refused) {
          const auto before = contents(folder);
          auto ran = run_as_uninstaller(folder);
          std::this_thread::sleep_for(300ms);  // a removal, had one been started, would have begun
          // The mode names the folder as the running program's path gives it: links resolved.
          const std::string named = fs::canonical(folder).string();
          const bool refused_logged = logged(
              scene.data_dir(), "game_uninstaller_schedule_error err=" + install::protected_folder_message(named));
          const bool removal_started = fs::exists(script_log) && read_file(script_log).find(named) != std::string::npos;
          text += folder.string() +
                  (!ran             ? ": " + ran.error()
                   : refused_logged ? ": refused"
                                    : ": not refused") +
                  (removal_started ? ", and a removal started" : "") +
                  (keeps(before, contents(folder)) ? "" : ", and its files changed") + "\n";
        }
        std::size_t removals = 0;
        for (const auto& folder : accepted_folders(scene)) {
          write_file(folder / "data" / "level.bin", "level");
          auto ran = run_as_uninstaller(folder);
          // Its last line follows the removal: the next row may use the same folder only then.
          const bool removed = ran && wait_until_gone(folder, 20s) && wait_for_done_lines(script_log, ++removals, 20s);
          text += folder.string() + (!ran ? ": " + ran.error() : removed ? ": removed" : ": still there") + "\n";
        }
        text += read_file(scene.letter()) + "\n";

        return text;
      },
      {.own_mount_namespace = true, .deadline = 240s});
  ASSERT_TRUE(report.ok()) << report.error();
  std::string expected;
  for (const auto& folder : refused_folders(scene)) expected += folder.string() + ": refused\n";
  expected += holds_disk.string() + ": refused\n";
  for (const auto& folder : accepted_folders(scene)) expected += folder.string() + ": removed\n";
  expected += "the user's\n";
  EXPECT_EQ(*report, expected);
}

#endif  // QW_LAUNCHER_PROGRAM

}  // namespace
}  // namespace qw::shell
