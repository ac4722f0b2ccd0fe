/*
 * Tests start child processes through start_tracked, start_detached and run_and_capture, then
 * check them from outside through the test support probes. The checks cover four things: a whole
 * group ends together, a handle that has seen its process end never signals again, no child is
 * left defunct, and children inherit only the standard streams and an empty blocked-signal mask.
 * The mode tests check that allow_execution_where_readable copies each read bit to the matching
 * execute bit, whether called directly or through the make_runnable start option. They also check
 * that a refused start leaves the program file as it was written. Each test uses its own
 * TempFolder, so files such as child.pid and the per-start records never collide.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "support/process_probe.hpp"
#include "support/publisher_server.hpp"
#include "support/stand_in_record.hpp"
#include "support/temp_folder.hpp"

namespace qw::platform {
namespace {

using namespace std::chrono_literals;
using qw::testing::TempFolder;

// A stand-in game with a child of its own in the same group; both sleep.
TrackedProcess start_game_with_child(const TempFolder& folder) {
  // The shell backgrounds a sleep, writes that child's pid to child.pid in the working folder, and
  // waits, so the tracked shell lives as long as the child does; own_process_group puts both in
  // one group that end_group_and_wait can reach together.
  auto started = start_tracked("sh", {"-c", "sleep 30 & echo $! > child.pid; wait"},
                               {.working_folder = folder.path(), .own_process_group = true});
  // The streamed text calls error() only when the start failed, because the ternary picks the
  // empty string on success.
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
  return *started;
}

pid_t child_pid(const TempFolder& folder) {
  // The shell writes child.pid only after forking sleep, so the file may not exist yet; the helper
  // waits up to five seconds for its line.
  auto text = qw::testing::wait_for_line_file(folder / "child.pid", 5s);
  EXPECT_TRUE(text.has_value());
  // No file gives 0; otherwise std::stol stops at the trailing newline, so "4242\n" gives 4242.
  return text ? static_cast<pid_t>(std::stol(*text)) : 0;
}

bool wait_until_ended(const TrackedProcess& process) {
  // Polls every 5 ms at most 1000 times, about five seconds in all, then reports the final state,
  // so a process still running fails the caller's check.
  for (int i = 0; i < 1000 && !process.ended(); ++i) std::this_thread::sleep_for(5ms);
  return process.ended();
}

TEST(TrackedProcess, EndingTheGroupEndsTheChildrenTooAndWaitsForThem) {
  TempFolder folder;
  TrackedProcess game = start_game_with_child(folder);
  pid_t child = child_pid(folder);
  // The child must be alive before the group is ended, or the last check on it would pass without
  // proving anything.
  ASSERT_TRUE(qw::testing::process_alive(child));
  // Ending the group must reach the backgrounded sleep as well as the shell, and the wait makes
  // both gone, not merely signalled, when the checks below run.
  EXPECT_TRUE(game.end_group_and_wait(5s));
  EXPECT_TRUE(game.ended());
  EXPECT_FALSE(qw::testing::process_alive(game.pid()));
  EXPECT_FALSE(qw::testing::process_alive(child));
}

TEST(TrackedProcess, AProcessThatEndedIsNeverSignalledAgain) {
  TempFolder folder;
  auto started = start_tracked("sh", {"-c", "exit 3"}, {.own_process_group = true});
  ASSERT_TRUE(started.ok());
  // The shell exits at once with status 3; the test waits until the handle has seen that end
  // before asking it to end the group.
  ASSERT_TRUE(wait_until_ended(*started));
  // Its id may belong to someone else by now; the handle knows better than the id.
  EXPECT_FALSE(started->end_group_and_wait(1s));
}

TEST(TrackedProcess, ChildrenThatEndByThemselvesLeaveNoZombies) {
  std::vector<TrackedProcess> tracked;
  std::vector<pid_t> detached;
  for (int i = 0; i < 4; ++i) {
    // Both kinds of start run true, which exits at once, so all eight children end on their own;
    // tracked ones are polled through their handles, detached ones only by pid.
    auto t = start_tracked("true", {}, {.own_process_group = true});
    ASSERT_TRUE(t.ok());
    tracked.push_back(*t);
    auto d = start_detached("true", {});
    ASSERT_TRUE(d.ok());
    detached.push_back(*d);
  }
  for (const auto& t : tracked) EXPECT_TRUE(wait_until_ended(t));
  for (pid_t pid : detached) {
    // A detached pid has no handle, so the loop polls for up to about five seconds until the probe
    // finds no state at all, meaning the process was reaped, not just exited.
    for (int i = 0; i < 1000 && qw::testing::process_state(pid); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(qw::testing::process_state(pid).has_value()) << "pid " << pid << " was not reaped";
  }
  // Whichever start made them, no child of the test process may be left defunct.
  EXPECT_EQ(qw::testing::defunct_children(), std::vector<pid_t>{});
}

TEST(AllowExecutionWhereReadable, AddsTheExecuteBitsThatTheReadBitsAllow) {
  TempFolder folder;
  struct Case {
    mode_t before, after;
  };
  // Each read bit adds the execute bit of its class, e.g. 0640 gives 0750; bits already set stay,
  // so 0744 is unchanged, and 0710 adds nothing because group and others have no read bit.
  for (Case c :
       {Case{0644, 0755}, Case{0600, 0700}, Case{0640, 0750}, Case{0400, 0500}, Case{0744, 0744}, Case{0710, 0710}}) {
    auto file = folder / "game";
    // The file is rewritten and its mode reset in every case, so one case's result never feeds the
    // next.
    qw::testing::write_file(file, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
    ASSERT_TRUE(allow_execution_where_readable(file).ok());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Masking with 07777 drops the file type bits of st_mode and keeps the permission, setuid,
    // setgid and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, c.after) << std::oct << c.before;
  }
  // A missing file gives the system error text together with its number.
  EXPECT_EQ(allow_execution_where_readable(folder / "missing").error(), "No such file or directory (os error 2)");
}

// Only a start that happens leaves the program runnable: every refusal, the
// launcher's own or the system's, leaves its mode as the download gave it.
TEST(AllowExecutionWhereReadable, OnlyAStartThatHappensChangesTheProgramsMode) {
  TempFolder folder;
  qw::testing::write_file(folder / "not-a-folder", "");
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> arguments;
    std::filesystem::path working_folder;
    std::string outcome;
    mode_t after;
  };
  // Every case writes the program with mode 0644 and starts it with make_runnable. Only the start
  // that succeeds may end at 0755. The refusals must leave 0644: a NUL argument, a missing working
  // folder, a working folder that is a file, and bytes the system cannot execute.
  const Case cases[] = {
      {"started", "#!/bin/sh\n", {}, folder.path(), "started", 0755},
      {"a NUL in an argument",
       "#!/bin/sh\n",
       {std::string("a\0b", 3)},
       folder.path(),
       "argument contains a NUL character",
       0644},
      {"no working folder", "#!/bin/sh\n", {}, folder / "missing", "No such file or directory (os error 2)", 0644},
      {"a file as working folder", "#!/bin/sh\n", {}, folder / "not-a-folder", "Not a directory (os error 20)", 0644},
      {"no program the system can run",
       "\x7f"
       "ELF, but nothing more",
       {},
       folder.path(),
       "Exec format error (os error 8)",
       0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto program = folder / "game";
    qw::testing::write_file(program, c.bytes);
    ASSERT_EQ(::chmod(program.c_str(), 0644), 0);
    auto started =
        start_tracked(program.string(), c.arguments, {.working_folder = c.working_folder, .make_runnable = true});
    // Success is compared as the word started, so success and each error text share one outcome
    // field.
    EXPECT_EQ(started ? std::string("started") : started.error(), c.outcome);
    if (started) {
      // Waiting for the started program keeps it from still running when the next case rewrites
      // the same file.
      EXPECT_TRUE(wait_until_ended(*started));
    }
    struct stat info {};
    ASSERT_EQ(::stat(program.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.after) << std::oct << (info.st_mode & 07777);
  }
}

// The descriptors a stand-in child recorded that it was started with.
std::vector<std::string> started_descriptors(const std::filesystem::path& record) {
  std::vector<std::string> descriptors;
  // Each event whose text begins with "fd " names one open descriptor, and the prefix is cut, so
  // "fd 2" gives "2".
  for (const auto& event : qw::testing::stand_in_events(record)) {
    if (event.what.starts_with("fd ")) descriptors.push_back(event.what.substr(3));
  }
  return descriptors;
}

TEST(ChildDescriptors, AChildGetsOnlyTheStandardStreamsWhileADownloadIsInFlight) {
  qw::testing::NoProxyEnvironment no_proxy;
  TempFolder folder;
  qw::testing::PublisherServer server;
  qw::testing::ServedResponse held;
  // A held response keeps the request open until release_held, so the client's connection stays
  // open while every child below is started.
  held.held = true;
  held.body = "late";
  server.serve("/slow", held);
  HttpClient client;
  std::thread download([&] { (void)client.get_text(server.url("/slow")); });
  // Children are started only after the server has seen the request, so the download is surely in
  // flight.
  server.wait_for_requests("/slow", 1);
  // As a library might leave one: open without close-on-exec.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);

  const std::string program = QW_STAND_IN_PROGRAM;
  const std::vector<std::string> arguments = {"--list-descriptors"};
  const std::pair<const char*, std::function<bool()>> starts[] = {
      {"detached", [&] { return start_detached(program, arguments).ok(); }},
      {"new session", [&] { return start_detached(program, arguments, {.new_session = true}).ok(); }},
      {"tracked group",
       [&] {
         return start_tracked(program, arguments, {.working_folder = folder.path(), .own_process_group = true}).ok();
       }},
      {"captured", [&] { return run_and_capture(program, arguments).ok(); }},
  };
  for (const auto& [name, start] : starts) {
    auto record = folder / (std::string(name) + ".record");
    // Each start gets its own record file through the variable the child reads, so the events of
    // different starts never mix.
    qw::testing::ScopedEnvironment record_variable("QW_STAND_IN_RECORD", record.string());
    ASSERT_TRUE(start()) << name;
    // The record is read only after its end event, so the descriptor list is complete when
    // compared.
    ASSERT_TRUE(qw::testing::wait_for_stand_in_event(record, "end", 10s)) << name;
    // Neither the stray descriptor nor the download's connection may reach the child: only 0, 1
    // and 2 are allowed.
    EXPECT_EQ(started_descriptors(record), (std::vector<std::string>{"0", "1", "2"})) << name;
  }

  ::close(stray);
  // Releasing the held response lets get_text return, so the download thread can be joined.
  server.release_held();
  download.join();
}

// A thread that blocks signals (as the headless driver's threads block the
// termination signals for their watch) starts children that block none, so
// the game, the file manager and the scripts still end on Ctrl+C or a kill.
TEST(ChildSignals, AChildBlocksNoSignalWhateverTheStartingThreadBlocks) {
  TempFolder folder;
  // awk itself leaves the mask it was started with as it is (a shell would clear it).
  auto report_mask = [](const std::string& out) {
    // The awk program writes only the SigBlk line of the child's own status file, its
    // blocked-signal mask, into the file named by out.
    return std::vector<std::string>{"/^SigBlk/ { print > \"" + out + "\" }", "/proc/self/status"};
  };
  const std::pair<const char*, std::function<bool(const std::string&)>> starts[] = {
      {"detached", [&](const std::string& out) { return start_detached("awk", report_mask(out)).ok(); }},
      {"tracked group",
       [&](const std::string& out) {
         return start_tracked("awk", report_mask(out), {.own_process_group = true}).ok();
       }},
      {"captured", [&](const std::string& out) { return run_and_capture("awk", report_mask(out)).ok(); }},
  };
  for (const auto& [name, start] : starts) {
    const std::string out = (folder / name).string();
    // The start runs on a fresh thread that first blocks SIGINT, SIGTERM and SIGHUP, because a
    // signal mask belongs to a thread and a forked child inherits the mask of the thread that
    // forked it.
    std::thread blocking([&] {
      sigset_t blocked;
      sigemptyset(&blocked);
      for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, number);
      // An ASSERT inside the lambda returns only from the lambda, but it still marks the test as
      // failed.
      ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);
      ASSERT_TRUE(start(out)) << name;
    });
    blocking.join();
    auto mask = qw::testing::wait_for_line_file(out, 10s);
    ASSERT_TRUE(mask.has_value()) << name;
    // All sixteen digits zero means the child blocks no signal, so its mask was cleared rather
    // than inherited from the blocking thread.
    EXPECT_EQ(*mask, "SigBlk:\t0000000000000000\n") << name;
  }
}

}  // namespace
}  // namespace qw::platform
