#include "launch/self_update_script.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/hidden_script.hpp"
#include "platform/process.hpp"
#include "support/process_probe.hpp"
#include "support/stand_in_record.hpp"
#include "support/temp_folder.hpp"

namespace qw::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qw::testing::read_file;
using qw::testing::wait_for_stand_in_event;
using qw::testing::write_file;

TEST(HandOverPowerShell, IsTheEightStatementsWithEverySingleQuoteDoubled) {
  // The cache path holds an ASCII apostrophe, and the target holds the four Unicode single quotes
  // U+2018, U+2019, U+201A and U+201B.
  HandOver hand_over{
      fs::path("C:\\Users\\O'Brien\\AppData\\Local\\Quenwick\\Launcher\\Cache\\QuenwickLauncher-2.0.exe"),
      fs::path("C:\\Games\\\u2018Q\u2019 \u201Ax\u201B\\QuenwickLauncher.exe"), 4242};
  // Every one of those quote marks is doubled inside its single-quoted string. The script waits
  // 700 ms, waits up to 30 seconds for the given pid, copies the file with force and starts the
  // target.
  EXPECT_EQ(powershell_hand_over_script(hand_over),
            "$ErrorActionPreference='Stop';"
            "$source='C:\\Users\\O''Brien\\AppData\\Local\\Quenwick\\Launcher\\Cache\\QuenwickLauncher-2.0.exe';"
            "$target='C:\\Games\\\u2018\u2018Q\u2019\u2019 \u201A\u201Ax\u201B\u201B\\QuenwickLauncher.exe';"
            "$pidToWait=4242;"
            "Start-Sleep -Milliseconds 700;"
            "try { Wait-Process -Id $pidToWait -Timeout 30 -ErrorAction SilentlyContinue } catch { };"
            "Copy-Item -LiteralPath $source -Destination $target -Force;"
            "Start-Process -FilePath $target");
}

TEST(HandOverPowerShell, WritesAPathThatIsNoValidUtf8WithAReplacementCharacter) {
  HandOver hand_over{fs::path("C:\\Cache\\a\xFF"
                              "b.exe"),
                     fs::path("C:\\L.exe"), 1};
  // A path byte that is not valid UTF-8 is written as U+FFFD, and the bytes around it are kept.
  EXPECT_NE(powershell_hand_over_script(hand_over).find("$source='C:\\Cache\\a\uFFFDb.exe';"), std::string::npos);
}

// A launcher folder (with an apostrophe in its path) holding a stand-in
// launcher as its program file, and a new build of it in the cache.
class HandOverRun : public ::testing::Test {
 protected:
  HandOverRun() {
    // Orphans of the hand-over (the program it starts) become children of this process.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    fs::create_directories(launcher_folder);
    fs::create_directories(cache_folder);
    fs::copy_file(QW_STAND_IN_PROGRAM, program);
    old_bytes = read_file(program);
    // Appending bytes keeps the program runnable while making its bytes differ from the old
    // launcher's.
    new_bytes = old_bytes + "\nnew build\n";  // trailing bytes: still the same runnable program
    write_file(new_build, new_bytes);
  }

  // The old launcher, recording into the same file as the new one will.
  pid_t start_old_launcher(std::chrono::milliseconds linger) {
    auto pid = platform::start_detached(program.string(), {"linger", std::to_string(linger.count())});
    EXPECT_TRUE(pid.ok());
    EXPECT_TRUE(wait_for_stand_in_event(record, "start args=2", 5s));
    return pid.ok() ? *pid : 0;
  }

  void start_hand_over(pid_t launcher, const HandOverTiming& timing) {
    // The time is taken just before the script runs, so the pause check measures from here.
    script_started_ms = qw::testing::unix_ms_now();
    ASSERT_TRUE(platform::run_hidden_script(sh_hand_over_script({new_build, program, launcher}, timing)).ok());
  }

  // Only the program file and nothing staged beside it.
  void expect_launcher_folder_holds_only_the_program() {
    std::vector<std::string> names;
    // Any staged copy left beside the program would show up as a second name.
    for (const auto& entry : fs::directory_iterator(launcher_folder)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"QuenwickLauncher"});
  }

  qw::testing::TempFolder root;
  // Members are built in declaration order, so root must come before these paths.
  fs::path launcher_folder = root / "it's the launcher";
  fs::path cache_folder = root / "Cache";
  fs::path program = launcher_folder / "QuenwickLauncher";
  fs::path new_build = cache_folder / "QuenwickLauncher-2.0";
  fs::path record = root / "record.txt";
  // The old and new programs both log into this file.
  qw::testing::ScopedEnvironment record_variable{"QW_STAND_IN_RECORD", record.string()};
  std::string old_bytes;
  std::string new_bytes;
  long long script_started_ms = 0;
};

TEST_F(HandOverRun, ReplacesTheProgramAndStartsItOnlyAfterTheOldLauncherEnded) {
  pid_t launcher = start_old_launcher(1500ms);
  start_hand_over(launcher, {});
  auto old_end = wait_for_stand_in_event(record, "end", 10s);
  auto new_start = wait_for_stand_in_event(record, "start args=0", 10s);
  ASSERT_TRUE(old_end && new_start);
  // The new program starts no earlier than the old one ended, it holds the new bytes and is
  // executable, and the cache keeps its copy.
  EXPECT_GE(new_start->unix_ms, old_end->unix_ms);
  EXPECT_EQ(read_file(program), new_bytes);
  EXPECT_EQ(read_file(new_build), new_bytes) << "the downloaded file stays in the cache";
  struct stat info {};
  ASSERT_EQ(::stat(program.c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  expect_launcher_folder_holds_only_the_program();
}

TEST_F(HandOverRun, NeverStartsTheNewProgramBeforeTheFirstPauseEvenWhenTheLauncherHasEnded) {
  // The old launcher ends at once and is awaited before the script runs.
  pid_t launcher = start_old_launcher(0ms);
  ASSERT_TRUE(wait_for_stand_in_event(record, "end", 5s));
  start_hand_over(launcher, {});
  auto new_start = wait_for_stand_in_event(record, "start args=0", 10s);
  ASSERT_TRUE(new_start);
  // With default timing, the new start still comes at least 700 ms after the script began.
  EXPECT_GE(new_start->unix_ms, script_started_ms + 700);
  EXPECT_EQ(read_file(program), new_bytes);
}

TEST_F(HandOverRun, StopsAtTheFailingStepAndLeavesTheProgramUntouched) {
  struct Case {
    const char* what;
    std::chrono::milliseconds linger;
    bool remove_new_build;
  };
  // One launcher outlives the shortened 500 ms wait. In the other case the downloaded file is gone
  // before the copy.
  const Case cases[] = {
      {"the launcher outlives the wait", 2500ms, false},
      {"the downloaded file is gone", 0ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty record, so its events are its own.
    fs::remove(record);
    if (c.remove_new_build) fs::remove(new_build);
    pid_t launcher = start_old_launcher(c.linger);
    // The short pause and wait keep each run brief, and a launcher that lingers 2500 ms outlives
    // the wait.
    start_hand_over(launcher, {.first_pause = 100ms, .launcher_wait = 500ms});
    ASSERT_TRUE(wait_for_stand_in_event(record, "end", 10s));
    // The script, and any program it started (an orphan comes back here), have ended.
    ASSERT_TRUE(qw::testing::wait_until_children_ended(10s));
    // A zero wait only checks whether the new start was already recorded, which it must not have
    // been.
    EXPECT_FALSE(wait_for_stand_in_event(record, "start args=0", 0ms));
    // The program keeps its old bytes, and nothing staged is left beside it.
    EXPECT_EQ(read_file(program), old_bytes);
    expect_launcher_folder_holds_only_the_program();
  }
}

}  // namespace
}  // namespace qw::launch
