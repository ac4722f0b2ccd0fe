/*
 * Checks the launcher's uninstaller mode at three levels: the rule that picks a game folder from a
 * program path (uninstaller_game_folder), the removal scripts, and the built launcher copied into
 * a folder under an uninstaller name. The removal scripts wait for a process id, then delete the
 * folder in retried attempts and log each step with a time prefix. The sh script keeps running
 * after run_hidden_script returns, so the tests poll the disk and the log with the deadline
 * helpers below. uninstall_log_messages strips the time prefixes before the messages are compared.
 * Cases that mount something inside the folder run in a child process with a mount namespace of
 * its own.
 */
#include "shell/uninstaller_mode.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hidden_script.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "shell/uninstaller_script.hpp"
#include "support/child_process.hpp"
#include "support/forked_call.hpp"
#include "support/log_lines.hpp"
#include "support/private_mounts.hpp"
#include "support/process_probe.hpp"
#include "support/temp_folder.hpp"

namespace qw::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qw::testing::lines_of;
using qw::testing::read_file;
using qw::testing::write_file;

// A folder counts as a game folder only when both of these names are present in it, as the case
// table below shows.
constexpr const char* kMarker = ".quenwick_game_install";
constexpr const char* kGameFile = "QuenwickStandalone.swf";

// Writes both files, which makes the folder pass the check; the later cases each build a folder
// that fails in exactly one way.
void mark_game_folder(const fs::path& folder) {
  write_file(folder / kMarker, "Quenwick game install folder\n");
  write_file(folder / kGameFile, "FWS");
}

// symlink_status is used so that a dangling link at the path still counts as present, where
// exists(path) would follow it and see nothing. The function polls every 20 ms and returns false
// once the deadline passes with the path still there. A path that is already absent returns true
// without sleeping.
bool wait_until_gone(const fs::path& path, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (fs::exists(fs::symlink_status(path))) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The script writes its last line after the removal, so a test waits for it under load.
void wait_for_log_text(const fs::path& log, std::string_view text, std::chrono::milliseconds limit) {
  // It returns nothing either way: after a timeout the caller's following log assertions report
  // what is missing.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (read_file(log).find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
}

// The messages of game-uninstaller.log, each checked for its local-time prefix.
std::vector<std::string> uninstall_log_messages(const fs::path& log) {
  // The prefix is a four-digit year, then month, day, "T", hours, minutes and seconds, then one
  // space. Group 1 captures the message after the space.
  static const std::regex kLine(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2} (.*))");
  std::vector<std::string> messages;
  for (const auto& line : lines_of(read_file(log))) {
    std::smatch match;
    // A line without the prefix fails the test but is still kept whole, so the message counts the
    // callers compare stay meaningful.
    EXPECT_TRUE(std::regex_match(line, match, kLine)) << line;
    messages.push_back(match.size() > 1 ? match[1].str() : line);
  }
  return messages;
}

// The table shows the rule by example. The program's stem (the name minus its last extension) must
// contain "uninstall" in any letter case. The marker and the game file must both resolve to
// regular files. So "UnInstall-Tool.bin" and ".uninstall", whose stem is the whole name, apply,
// while "Quenwick.uninstall", whose stem is "Quenwick", does not.
TEST(UninstallerTest, AppliesToAnUninstallerNameInAFolderWithTheMarkerAndTheGameFileAsRegularFiles) {
  struct Case {
    const char* what;
    const char* program;
    std::function<void(const fs::path&)> prepare;
    bool applies;
  };
  // Shared by the cases that vary only the program name.
  auto marked = [](const fs::path& folder) { mark_game_folder(folder); };
  const Case cases[] = {
      {"the installed copy", "QuenwickGameUninstaller", marked, true},
      {"any letter case, extension dropped", "UnInstall-Tool.bin", marked, true},
      {"a name that is only an extension", ".uninstall", marked, true},
      {"uninstall only in the extension", "Quenwick.uninstall", marked, false},
      {"the launcher's own name", "QuenwickLauncher", marked, false},
      {"no marker", "QuenwickGameUninstaller", [](const fs::path& f) { write_file(f / kGameFile, "FWS"); }, false},
      {"no game file", "QuenwickGameUninstaller", [](const fs::path& f) { write_file(f / kMarker, "m\n"); }, false},
      {"the marker is a folder", "QuenwickGameUninstaller",
       [](const fs::path& f) {
         // A folder named like the marker is refused, so mere existence of the name is not enough.
         fs::create_directories(f / kMarker);
         write_file(f / kGameFile, "FWS");
       },
       false},
      {"the game file is a folder", "QuenwickGameUninstaller",
       [](const fs::path& f) {
         write_file(f / kMarker, "m\n");
         fs::create_directories(f / kGameFile);
       },
       false},
      {"the marker is a link to a file", "QuenwickGameUninstaller",
       [](const fs::path& f) {
         // A link to a regular file is accepted, so the check follows links. The dangling link in
         // the next case follows to nothing and is refused.
         write_file(f / "marker-target", "m\n");
         fs::create_symlink(f / "marker-target", f / kMarker);
         write_file(f / kGameFile, "FWS");
       },
       true},
      {"the marker is a dangling link", "QuenwickGameUninstaller",
       [](const fs::path& f) {
         fs::create_symlink(f / "nowhere", f / kMarker);
         write_file(f / kGameFile, "FWS");
       },
       false},
  };
  // Each case gets its own fresh folder. SCOPED_TRACE tags any failure with the case's text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qw::testing::TempFolder folder;
    c.prepare(folder.path());
    auto game_folder = uninstaller_game_folder(folder / c.program);
    EXPECT_EQ(game_folder.has_value(), c.applies);
    if (game_folder) {
      // When the rule applies, the result is the folder that holds the program, not the program
      // path itself.
      EXPECT_EQ(*game_folder, folder.path());
    }
  }
}

// The exact script text is pinned. Inside the single-quoted $target and $log, the ASCII apostrophe
// and U+2018, U+2019, U+201A and U+201B are each doubled, while the pid goes in as a bare number.
// The script waits up to 20 s for the pid, then makes 30 attempts 1 s apart. It exits 0 once the
// target is gone.
TEST(UninstallerScriptPowerShell, IsTheNineStatementsWithEverySingleQuoteDoubled) {
  GameRemoval removal{
      fs::path("D:\\Games\\O'Neil \u2018Quenwick\u2019"), 3141,
      fs::path("C:\\Users\\\u201Ax\u201B\\AppData\\Local\\Quenwick\\Launcher\\logs\\game-uninstaller.log")};
  EXPECT_EQ(
      powershell_uninstall_script(removal),
      "$ErrorActionPreference='Continue';"
      "$target='D:\\Games\\O''Neil \u2018\u2018Quenwick\u2019\u2019';"
      "$pidToWait=3141;"
      "$log='C:\\Users\\\u201A\u201Ax\u201B\u201B\\AppData\\Local\\Quenwick\\Launcher\\logs\\game-uninstaller.log';"
      "function Write-UninstallLog([string]$m) { Add-Content -LiteralPath $log -Encoding UTF8 -Value ((Get-Date "
      "-Format "
      "s) + ' ' + $m) };"
      "Write-UninstallLog ('start target=' + $target + ' pid=' + $pidToWait);"
      "try { Wait-Process -Id $pidToWait -Timeout 20 -ErrorAction SilentlyContinue } catch { Write-UninstallLog ('wait "
      "error ' + $_.Exception.Message) };"
      "for ($i=1; $i -le 30; $i++) {try {if (Test-Path -LiteralPath $target) { Remove-Item -LiteralPath $target "
      "-Recurse "
      "-Force -ErrorAction Stop };if (-not (Test-Path -LiteralPath $target)) { Write-UninstallLog ('done attempt=' + "
      "$i); exit 0 };} catch {Write-UninstallLog ('attempt=' + $i + ' error=' + $_.Exception.Message);};Start-Sleep "
      "-Seconds 1;};"
      "Write-UninstallLog 'failed after retries'");
}

// A game folder with files, a sub-folder and links that point out of it.
class UninstallerScriptRun : public ::testing::Test {
 protected:
  // Builds the marked folder with a sub-folder file, plus a link to a folder and a link to a file
  // that both point at outside. expect_outside_untouched then shows that the removal did not
  // follow either link.
  UninstallerScriptRun() {
    mark_game_folder(game_folder);
    write_file(game_folder / "bin" / "client.dll", "dll");
    write_file(outside / "keep.txt", "keep");
    fs::create_symlink(outside, game_folder / "link-to-folder");
    fs::create_symlink(outside / "keep.txt", game_folder / "bin" / "link-to-file");
  }

  void expect_outside_untouched() { EXPECT_EQ(read_file(outside / "keep.txt"), "keep"); }

  qw::testing::TempFolder root;
  // The apostrophe and the typographic quotes in the name exercise the script's quoting of the
  // path.
  fs::path game_folder = root / "Quenwick's \u2018Game\u2019";
  fs::path outside = root / "outside";
  fs::path log = root / "logs" / "game-uninstaller.log";
  // Three attempts with 100 ms pauses keep a run that fails every attempt down to a few seconds.
  // The 3 s wait is longer than the 1.5 s the uninstaller process below lives.
  GameRemovalTiming quick{.uninstaller_wait = 3000ms, .attempts = 3, .attempt_pause = 100ms};
};

TEST_F(UninstallerScriptRun, RemovesTheFolderOnceTheUninstallerHasEndedAndLogsTheFirstAttempt) {
  fs::create_directories(log.parent_path());
  // As its last act the uninstaller notes whether the folder is still there.
  fs::path seen = root / "folder-at-uninstaller-end";
  // The waited-for process sleeps 1.5 s, then writes "present" or "gone" for the game folder into
  // seen. Its pid is the one handed to the script. In the sh -c call, "sh" becomes $0, so $1 is
  // the folder and $2 is the report file.
  auto uninstaller = platform::start_detached(
      "sh", {"-c", "sleep 1.5; if [ -e \"$1\" ]; then echo present; else echo gone; fi > \"$2\"", "sh",
             game_folder.string(), seen.string()});
  ASSERT_TRUE(uninstaller.ok());
  // ok only means the script was started; the removal itself is awaited below.
  ASSERT_TRUE(platform::run_hidden_script(sh_uninstall_script({game_folder, *uninstaller, log}, quick)).ok());
  ASSERT_TRUE(wait_until_gone(game_folder, 10s));
  // "present" proves the script waited for the pid before it deleted anything.
  EXPECT_EQ(qw::testing::wait_for_line_file(seen, 10s), "present\n") << "removed while the uninstaller still ran";
  expect_outside_untouched();
  wait_for_log_text(log, "done attempt=", 10s);  // the last line follows the removal
  // Exactly two messages are expected: the start line with the target and pid, then success on
  // attempt 1 with no error line before it.
  EXPECT_EQ(uninstall_log_messages(log),
            (std::vector<std::string>{"start target=" + game_folder.string() + " pid=" + std::to_string(*uninstaller),
                                      "done attempt=1"}));
}

TEST_F(UninstallerScriptRun, LogsEachFailedAttemptAndGivesUpLeavingTheFolder) {
  fs::create_directories(log.parent_path());
  fs::path locked = game_folder / "bin" / "client.dll";
  // chattr +i makes client.dll immutable, so rm fails on every attempt. Without the needed
  // privilege or file-system support the test is skipped.
  auto lock = platform::run_and_capture("chattr", {"+i", locked.string()});
  if (!lock.ok() || lock->exit_code != 0) GTEST_SKIP() << "this file system cannot make a file immutable";
  ASSERT_TRUE(platform::run_hidden_script(sh_uninstall_script({game_folder, 999999, log}, quick)).ok());
  wait_for_log_text(log, "failed after retries", 10s);
  // The flag is cleared as soon as the log shows the end, so that TempFolder can delete the tree;
  // the result of this call is not checked.
  auto unlocked = platform::run_and_capture("chattr", {"-i", locked.string()});
  auto messages = uninstall_log_messages(log);
  // Five messages: the start line, one error line for each of the three attempts, and the closing
  // line.
  ASSERT_EQ(messages.size(), 5u);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // rfind(prefix, 0) == 0 is a starts-with test. The logged error is rm's own message, so the sh
    // script passes rm's error output into the log.
    EXPECT_EQ(messages[attempt].rfind("attempt=" + std::to_string(attempt) + " error=rm: cannot remove", 0), 0u)
        << messages[attempt];
  }
  EXPECT_EQ(messages[4], "failed after retries");
  EXPECT_TRUE(fs::exists(locked));
  expect_outside_untouched();
}

// What is mounted inside the folder is never removed: another file system
// is left by rm itself, which says so, and a folder of the same disk mounted
// there (which rm would cross into) stops every attempt, and the log names it.
TEST_F(UninstallerScriptRun, NeverRemovesWhatIsMountedInsideTheFolder) {
  // own_mount_namespace_refusal yields a reason when this process cannot get a private mount
  // namespace; the test is then skipped.
  if (auto refused = qw::testing::own_mount_namespace_refusal()) {
    GTEST_SKIP() << "needs a mount namespace of its own to mount inside the folder: " << *refused;
  }
  fs::create_directories(log.parent_path());
  const fs::path disk = game_folder / "data on a disk";
  const fs::path bound = game_folder / "bound";
  // mount sets up the case inside the child. first_error is the text expected after "error=" on
  // every attempt. kept must still exist at the end, and gone must not.
  struct Case {
    const char* what;
    std::function<Status()> mount;
    std::string first_error;
    std::vector<fs::path> kept;
    std::vector<fs::path> gone;
  };
  const Case cases[] = {
      {"another file system",
       [&] {
         // A 1 MiB disk is mounted inside the folder. rm leaves it alone, so client.dll and the
         // marker go, but the folder cannot go, every attempt fails and moved.pak survives.
         if (auto mounted = qw::testing::mount_small_disk(disk, 1024 * 1024); !mounted) return mounted;
         write_file(disk / "moved.pak", "the user's");
         return success();
       },
       // rm quotes a name that holds an apostrophe in double quotes.
       "rm: skipping \"" + disk.string() + "\", since it's on a different device",
       {disk / "moved.pak"},
       {game_folder / "bin" / "client.dll", game_folder / kMarker}},
      {"a folder of the same disk",
       [&] {
         fs::create_directories(bound);
         // A bind mount of outside is on the same disk, so rm would cross into it. The script
         // refuses the whole removal instead, and its message carries mount_list_text(bound).
         // Nothing is removed, including outside's keep.txt seen through bound.
         return qw::testing::bind_mount(outside, bound);
       },
       "a folder of this disk is mounted inside, nothing is removed: " + platform::mount_list_text(bound),
       {game_folder / "bin" / "client.dll", game_folder / kMarker, bound / "keep.txt"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The lambda runs in a child with its own mount namespace and a 30 s deadline. Its mounts end
    // with the child, and its text result is compared with the expectation built in the parent.
    auto report = qw::testing::run_in_child(
        [&] {
          // Each case starts from the whole folder.
          mark_game_folder(game_folder);
          write_file(game_folder / "bin" / "client.dll", "dll");
          if (auto mounted = c.mount(); !mounted) return mounted.error();
          // Removing the log makes the comparison see only this case's lines.
          fs::remove(log);
          if (auto started = platform::run_hidden_script(sh_uninstall_script({game_folder, 999999, log}, quick));
              !started) {
            return started.error();
          }
          wait_for_log_text(log, "failed after retries", 10s);
          std::string text;
          for (const auto& message : uninstall_log_messages(log)) text += message + "\n";
          // The kept/lost and left/gone words let the single string comparison show which file
          // went wrong.
          for (const auto& file : c.kept) text += (fs::exists(file) ? "kept " : "lost ") + file.string() + "\n";
          for (const auto& file : c.gone) text += (fs::exists(file) ? "left " : "gone ") + file.string() + "\n";
          return text;
        },
        {.own_mount_namespace = true, .deadline = 30s});
    ASSERT_TRUE(report.ok()) << report.error();
    // With quick.attempts at 3, the expected text is the start line, three identical error lines
    // and "failed after retries", followed by the file lines.
    std::string expected = "start target=" + game_folder.string() + " pid=999999\n";
    for (int attempt = 1; attempt <= quick.attempts; ++attempt) {
      expected += "attempt=" + std::to_string(attempt) + " error=" + c.first_error + "\n";
    }
    expected += "failed after retries\n";
    for (const auto& file : c.kept) expected += "kept " + file.string() + "\n";
    for (const auto& file : c.gone) expected += "gone " + file.string() + "\n";
    EXPECT_EQ(*report, expected);
    // Also covers the bind-mount case, where outside was reachable through bound during the
    // attempts.
    expect_outside_untouched();
  }
}

#ifdef QW_LAUNCHER_PROGRAM  // a build without the window front end has no launcher program

// The built launcher, copied into a game folder under an uninstaller's name.
class UninstallerProgram : public ::testing::Test {
 protected:
  // Runs the copy with no window system to reach; its exit code.
  int run_copy(const fs::path& copy) {
    // overwrite_existing lets a copy path that already exists be reused.
    fs::copy_file(QW_LAUNCHER_PROGRAM, copy, fs::copy_options::overwrite_existing);
    // With no window system reachable, the run still finishes; the variables come back when these
    // objects leave scope.
    qw::testing::ScopedEnvironment no_display("DISPLAY", std::nullopt);
    qw::testing::ScopedEnvironment no_wayland("WAYLAND_DISPLAY", std::nullopt);
    auto run = platform::run_and_capture(copy.string(), {});
    EXPECT_TRUE(run.ok());
    // -1 stands for a run that did not start, so any exit-code comparison fails instead of reading
    // an empty result.
    return run.ok() ? run->exit_code : -1;
  }

  // The prefix also matches game_uninstaller_schedule_error lines, so a refused schedule counts as
  // logged too.
  bool schedule_logged() {
    for (const auto& message : qw::testing::logged_messages(home.data_dir())) {
      if (message.rfind("game_uninstaller_schedule", 0) == 0) return true;
    }
    return false;
  }

  qw::testing::IsolatedDataHome home;
  qw::testing::TempFolder root;
  fs::path outside = root / "outside";
};

TEST_F(UninstallerProgram, RemovesItsMarkedGameFolderAndEndsAtOnce) {
  // The installed name, and a differently cased name with a hyphen, must both act as uninstallers.
  for (const char* name : {"QuenwickGameUninstaller", "UNINSTALL-tool"}) {
    SCOPED_TRACE(name);
    // Each name gets its own folder, and the apostrophe in it exercises quoting.
    fs::path game_folder = root / (std::string("Quenwick's Game ") + name);
    mark_game_folder(game_folder);
    write_file(game_folder / "data" / "level1.bin", "level");
    write_file(outside / "keep.txt", "keep");
    fs::create_symlink(outside, game_folder / "data" / "outside");
    // Dropping the previous iteration's script log keeps the two-message check below to this run
    // alone.
    fs::remove(home.data_dir() / "logs" / "game-uninstaller.log");

    // The copy exits 0 while the removal goes on after it; the wait below proves the folder is
    // deleted after the program has ended.
    EXPECT_EQ(run_copy(game_folder / name), 0);
    ASSERT_TRUE(wait_until_gone(game_folder, 10s));
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
    auto messages = qw::testing::logged_messages(home.data_dir());
    EXPECT_NE(
        std::find(messages.begin(), messages.end(), "game_uninstaller_schedule install_dir=" + game_folder.string()),
        messages.end());
    wait_for_log_text(home.data_dir() / "logs" / "game-uninstaller.log", "done attempt=", 10s);
    auto script_messages = uninstall_log_messages(home.data_dir() / "logs" / "game-uninstaller.log");
    ASSERT_EQ(script_messages.size(), 2u);
    // The pid in the start line is the copy's own, which is unknown here, so only the prefix is
    // compared.
    EXPECT_EQ(script_messages[0].rfind("start target=" + game_folder.string() + " pid=", 0), 0u);
    EXPECT_EQ(script_messages[1], "done attempt=1");
  }
}

TEST_F(UninstallerProgram, RemovesTheFolderEvenWithoutADataFolder) {
  if (auto refused = qw::testing::own_mount_namespace_refusal()) {
    GTEST_SKIP() << "needs a mount namespace of its own to give the account no home: " << *refused;
  }
  fs::path game_folder = root / "game";
  mark_game_folder(game_folder);
  // run_without_any_home runs the lambda with no home folder for the account, with a 60 s limit.
  // The returned text carries both the exit code and whether the folder went.
  auto removed = qw::testing::run_without_any_home(
      [&] {
        const int exit_code = run_copy(game_folder / "QuenwickGameUninstaller");
        return "exit " + std::to_string(exit_code) + (wait_until_gone(game_folder, 10s) ? ", removed" : ", kept");
      },
      60s);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(*removed, "exit 0, removed");
}

TEST_F(UninstallerProgram, NeverRemovesTheHomeFolderEvenWhenItIsMarked) {
  fs::path game_folder = root / "home";
  mark_game_folder(game_folder);
  // With HOME set to the marked folder, the copy must refuse it: the refusal is logged, the exit
  // code is still 0 and the game file stays.
  qw::testing::ScopedEnvironment home_here("HOME", game_folder.string());
  EXPECT_EQ(run_copy(game_folder / "QuenwickGameUninstaller"), 0);
  auto messages = qw::testing::logged_messages(home.data_dir());
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "game_uninstaller_schedule_error err=Эта папка не подходит для установки клиента: " +
                          game_folder.string() + ". Выберите отдельную папку для игры"),
            messages.end());
  EXPECT_TRUE(fs::exists(game_folder / "QuenwickStandalone.swf"));
}

TEST_F(UninstallerProgram, NeverRemovesAFolderThatHoldsMoreThanTheGameEvenWhenItIsMarked) {
  // user-dirs.dirs in the isolated config points the documents folder at root/papers, outside
  // alice's home. This lets the second case test a parent of the documents folder that lies
  // nowhere under home.
  const fs::path alice = root / "users" / "alice";
  write_file(home.root() / "config" / "user-dirs.dirs",
             "XDG_DOCUMENTS_DIR=\"" + (root / "papers" / "Documents").string() + "\"\n");
  struct Case {
    const char* what;
    fs::path folder;
    fs::path keeps;                     // a file of the user's that must survive
    std::optional<std::string> config;  // XDG_CONFIG_HOME; nullopt: its default under the home folder
  };
  // Each folder also holds a file of the user's (keeps), which the refusal must leave in place.
  const Case cases[] = {
      {"the folder that holds the home folder", root / "users", alice / "thesis.txt",
       (home.root() / "config").string()},
      {"the documents folder's parent, outside home", root / "papers", root / "papers" / "Documents" / "cv.txt",
       (home.root() / "config").string()},
      {"the default config folder", alice / ".config", alice / ".config" / "app" / "settings.ini", std::nullopt},
      {"the launcher's data folder", home.data_dir(), home.data_dir() / "settings.json",
       (home.root() / "config").string()},
  };
  // HOME stays alice for all cases; only XDG_CONFIG_HOME changes per case.
  qw::testing::ScopedEnvironment home_outside_home("HOME", alice.string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // nullopt unsets the variable for this case, as the field comment describes.
    qw::testing::ScopedEnvironment config("XDG_CONFIG_HOME", c.config);
    fs::remove(home.data_dir() / "logs" / "game-uninstaller.log");
    write_file(c.keeps, "mine");
    mark_game_folder(c.folder);
    EXPECT_EQ(run_copy(c.folder / "QuenwickGameUninstaller"), 0);
    auto messages = qw::testing::logged_messages(home.data_dir());
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "game_uninstaller_schedule_error err=Эта папка не подходит для установки клиента: " +
                            c.folder.string() + ". Выберите отдельную папку для игры"),
              messages.end());
    // A missing script log means no removal script was started.
    EXPECT_FALSE(fs::exists(home.data_dir() / "logs" / "game-uninstaller.log")) << "a removal was started";
    EXPECT_EQ(read_file(c.keeps), "mine");
    EXPECT_TRUE(fs::exists(c.folder / "QuenwickGameUninstaller"));
  }
}

TEST_F(UninstallerProgram, StartsNormallyWhenTheFolderIsNoMarkedGameFolder) {
  struct Case {
    const char* what;
    bool marker_file;
    bool game_file;
  };
  // Each case lacks exactly one of the two files the rule needs.
  const Case cases[] = {{"no marker", false, true}, {"no game file", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path game_folder = root / c.what;
    fs::create_directories(game_folder);
    if (c.marker_file) write_file(game_folder / kMarker, "m\n");
    if (c.game_file) write_file(game_folder / kGameFile, "FWS");
    // The exit code is not compared here; the checks are only that nothing was scheduled, refused
    // or removed.
    run_copy(game_folder / "QuenwickGameUninstaller");
    EXPECT_FALSE(schedule_logged());
    EXPECT_FALSE(fs::exists(home.data_dir() / "logs" / "game-uninstaller.log"));
    EXPECT_TRUE(fs::exists(game_folder / "QuenwickGameUninstaller"));
  }
}

#endif  // QW_LAUNCHER_PROGRAM

}  // namespace
}  // namespace qw::shell
