/*
 * Tests the list of launched games. record_launched_game adds a tracked process, and
 * launched_game_pids_now lists the pids in record order. close_game_process acts only on
 * CloseRequested: it ends each recorded game's process group, logs one close line per game and
 * empties the list. The list is shared across the whole test process, so each test first clears it
 * with a close request.
 */
#include "launch/game_processes.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/log_lines.hpp"
#include "support/process_probe.hpp"
#include "support/temp_folder.hpp"

namespace qw::launch {
namespace {

using namespace std::chrono_literals;
using qw::testing::logged_messages;
using qw::testing::TempFolder;

// Keeps the background sleep's pid beside the tracked shell, so a test can check that the whole
// group ended.
struct StartedGame {
  platform::TrackedProcess process;
  pid_t child = 0;
};

// A stand-in game that starts a child of its own and waits.
Result<StartedGame> start_game(const TempFolder& folder, const std::string& name) {
  auto started = platform::start_tracked("sh", {"-c", "sleep 30 & echo $! > " + name + ".child; wait"},
                                         {.working_folder = folder.path(), .own_process_group = true});
  if (!started) return std::move(started).take_error();
  auto child = qw::testing::wait_for_line_file(folder / (name + ".child"), 5s);
  if (!child) return fail("the stand-in game recorded no child");
  return StartedGame{*started, static_cast<pid_t>(std::stol(*child))};
}

std::string close_line(pid_t pid) { return "game_process_close pid=" + std::to_string(pid); }

TEST(GameProcesses, ACloseBeforeAnyGameDoesNothingAndCreatesNoList) {
  // The list is shared across the process, so once any test has recorded a game its absence can no
  // longer be observed here.
  if (launched_game_list_created()) GTEST_SKIP() << "an earlier test in this process recorded a game";
  qw::testing::IsolatedDataHome home;
  close_game_process(WindowEvent::CloseRequested);
  EXPECT_FALSE(launched_game_list_created());
  EXPECT_TRUE(logged_messages(home.data_dir()).empty());
}

TEST(GameProcesses, ACloseRequestEndsEveryGameTreeInStartOrder) {
  qw::testing::IsolatedDataHome home;
  // A close request both clears the list and stops any games left by earlier tests.
  close_game_process(WindowEvent::CloseRequested);  // whatever earlier tests left
  TempFolder folder;
  auto started_first = start_game(folder, "first");
  ASSERT_TRUE(started_first.ok()) << started_first.error();
  auto started_second = start_game(folder, "second");
  ASSERT_TRUE(started_second.ok()) << started_second.error();
  const StartedGame& first = *started_first;
  const StartedGame& second = *started_second;
  record_launched_game(first.process);
  record_launched_game(second.process);
  EXPECT_EQ(launched_game_pids_now(), (std::vector<std::uint32_t>{static_cast<std::uint32_t>(first.process.pid()),
                                                                  static_cast<std::uint32_t>(second.process.pid())}));

  // Any event other than CloseRequested leaves the list and every process untouched.
  close_game_process(WindowEvent::Other);
  EXPECT_EQ(launched_game_pids_now().size(), 2u);
  EXPECT_TRUE(qw::testing::process_alive(first.child));
  EXPECT_TRUE(qw::testing::process_alive(second.process.pid()));

  close_game_process(WindowEvent::CloseRequested);
  EXPECT_TRUE(launched_game_pids_now().empty());
  for (pid_t pid : {first.process.pid(), first.child, second.process.pid(), second.child}) {
    EXPECT_FALSE(qw::testing::process_alive(pid)) << pid;
  }
  auto messages = logged_messages(home.data_dir());
  EXPECT_EQ(messages, (std::vector<std::string>{close_line(first.process.pid()), close_line(second.process.pid())}));
}

// The game has already exited, yet the log still holds its close line. An unrelated process that
// was never recorded keeps running, and afterwards no defunct children remain.
TEST(GameProcesses, AGameThatEndedIsSkippedAndNothingElseIsEnded) {
  qw::testing::IsolatedDataHome home;
  close_game_process(WindowEvent::CloseRequested);
  auto ended = platform::start_tracked("sh", {"-c", "exit 0"}, {.own_process_group = true});
  ASSERT_TRUE(ended.ok());
  record_launched_game(*ended);
  // Waits up to about 1000 × 5 ms = 5 s for the shell to end.
  for (int i = 0; i < 1000 && !ended->ended(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(ended->ended());
  auto unrelated = platform::start_tracked("sleep", {"30"}, {.own_process_group = true});
  ASSERT_TRUE(unrelated.ok());

  close_game_process(WindowEvent::CloseRequested);
  EXPECT_TRUE(qw::testing::process_alive(unrelated->pid()));
  EXPECT_EQ(logged_messages(home.data_dir()), (std::vector<std::string>{close_line(ended->pid())}));
  EXPECT_TRUE(unrelated->end_group_and_wait(5s));
  EXPECT_EQ(qw::testing::defunct_children(), std::vector<pid_t>{});
}

}  // namespace
}  // namespace qw::launch
