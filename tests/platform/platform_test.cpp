/*
 * Checks the platform layer in this process: error texts, data folders from the XDG variables and
 * HOME, UTF-8 file reads, and starting programs captured, detached or tracked. It also checks that
 * a NUL in any text is refused, as well as process ids, a job thread's stack size and the build's
 * names. ScopedEnvironment changes a variable only until its scope ends, so tests that nest scopes
 * see the inner value first. run_and_capture serves also as a tool: its sleep runs serve as a
 * polling wait, and its sh child reports its parent's id.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string_view>
#include <thread>

#include "platform/environment.hpp"
#include "platform/file_manager.hpp"
#include "platform/files.hpp"
#include "platform/hidden_script.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "platform/process_id.hpp"
#include "platform/system_error.hpp"
#include "platform/thread_with_stack.hpp"
#include "support/temp_folder.hpp"

namespace qw::platform {
namespace {

using qw::testing::ScopedEnvironment;
using qw::testing::TempFolder;

TEST(SystemErrorText, IsTheMessageFollowedByTheCode) {
  // Traced: ENOENT gives the system message followed by " (os error 2)". The later tests compare
  // against this same form for missing files, folders and bad arguments.
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(KnownFolders, FollowTheXdgVariablesThenHome) {
  // Held for the whole test; the inner block ends the absolute XDG values before the loop sets its
  // own.
  ScopedEnvironment home("HOME", "/home/player");
  {
    ScopedEnvironment data("XDG_DATA_HOME", "/xdg/data");
    ScopedEnvironment config("XDG_CONFIG_HOME", "/xdg/config");
    EXPECT_EQ(local_app_data_folder(), std::filesystem::path("/xdg/data"));
    EXPECT_EQ(roaming_app_data_folder(), std::filesystem::path("/xdg/config"));
  }
  // Unset, empty and relative values all fall back to the home folder.
  for (std::optional<std::string> value :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"relative/dir"}}) {
    ScopedEnvironment data("XDG_DATA_HOME", value);
    ScopedEnvironment config("XDG_CONFIG_HOME", value);
    // Traced: each value fails the absolute test, so the folders become HOME plus /.local/share
    // and /.config.
    EXPECT_EQ(local_app_data_folder(), std::filesystem::path("/home/player/.local/share"));
    EXPECT_EQ(roaming_app_data_folder(), std::filesystem::path("/home/player/.config"));
  }
}

TEST(ReadUtf8TextFile, TellsInvalidTextFromAReadFailure) {
  TempFolder folder;
  qw::testing::write_file(folder / "good.txt", "Привет");
  // "\xff" can never occur in UTF-8, so the file is readable but not valid text.
  qw::testing::write_file(folder / "bad.txt", "ab\xff");

  auto good = read_utf8_text_file(folder / "good.txt");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "Привет");

  auto bad = read_utf8_text_file(folder / "bad.txt");
  ASSERT_FALSE(bad.ok());
  // Invalid text gives its own constant, while a missing file and a folder give the system error
  // texts for ENOENT and EISDIR.
  EXPECT_EQ(bad.error(), kInvalidUtf8Text);

  auto missing = read_utf8_text_file(folder / "missing.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  auto folder_read = read_utf8_text_file(folder.path());
  ASSERT_FALSE(folder_read.ok());
  EXPECT_EQ(folder_read.error(), "Is a directory (os error 21)");
}

TEST(RunAndCapture, CapturesBothStreamsAndTheExitCode) {
  // Standard input is empty, so read hits end of input at once and x stays empty. Exit 3 shows
  // that the exit code is passed through.
  auto run = run_and_capture("sh", {"-c", "read x; echo \"out:$x\"; echo err >&2; exit 3"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->standard_output, "out:\n");  // standard input is empty
  EXPECT_EQ(run->standard_error, "err\n");
}

TEST(RunAndCapture, ReadsLargeOutputOnBothStreamsWithoutDeadlock) {
  // A megabyte on each stream, standard error first: far more than a pipe holds, so a reader
  // that drained one stream to its end before the other would wait for ever on the child.
  const std::string script =
      "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o; echo end >&2";
  // Run on another thread with a 60 s wait, so a deadlock ends the test run with a message instead
  // of hanging it.
  auto finished = std::async(std::launch::async, [&] { return run_and_capture("sh", {"-c", script}); });
  if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "run_and_capture did not return within 60 s\n");
    std::_Exit(1);  // the blocked child and reader cannot be ended from here
  }
  auto run = finished.get();
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->standard_output, std::string(1048576, 'o'));
  // "end" comes after all of standard output, so it shows that standard error was still being read
  // once standard output ended.
  EXPECT_EQ(run->standard_error, std::string(1048576, 'e') + "end\n");
}

TEST(RunAndCapture, PassesArgumentsWithoutAShell) {
  // A space, "$(...)" and ";" arrive in printf verbatim, which they would not if a shell parsed
  // the arguments.
  auto run = run_and_capture("printf", {"%s|", "a b", "$(echo no)", ";rm"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->standard_output, "a b|$(echo no)|;rm|");
}

TEST(StartingAProgram, NotOnTheSearchPathGivesTheNotFoundText) {
  auto run = run_and_capture("qw-no-such-program-here", {});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), kProgramNotFoundText);
  auto started = start_detached("qw-no-such-program-here", {});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), kProgramNotFoundText);
}

TEST(StartDetached, AMissingWorkingFolderIsNotAMissingProgram) {
  TempFolder folder;
  qw::testing::write_file(folder / "file", "");
  // A working folder that is absent or is a file fails with that system error, not with
  // kProgramNotFoundText.
  const std::pair<std::filesystem::path, const char*> cases[] = {
      {folder / "absent", "No such file or directory (os error 2)"},
      {folder / "file", "Not a directory (os error 20)"},
  };
  for (const auto& [working_folder, message] : cases) {
    auto started = start_detached("sh", {"-c", "exit 0"}, {.working_folder = working_folder});
    ASSERT_FALSE(started.ok()) << working_folder;
    EXPECT_EQ(started.error(), message) << working_folder;
  }
  // With a valid folder, a missing program still reports not found.
  auto missing_program = start_detached("qw-no-such-program-here", {}, {.working_folder = folder.path()});
  ASSERT_FALSE(missing_program.ok());
  EXPECT_EQ(missing_program.error(), kProgramNotFoundText);
}

TEST(StartDetached, ReturnsBeforeTheChildEnds) {
  TempFolder folder;
  auto marker = folder / "done";
  auto started = start_detached("sh", {"-c", "sleep 0.5; touch done"}, {.working_folder = folder.path()});
  ASSERT_TRUE(started.ok()) << started.error();
  // The child sleeps 0.5 s before touching the marker, so the marker is absent if start_detached
  // returned before then.
  EXPECT_FALSE(std::filesystem::exists(marker));
  // Polls at most 100 times 0.05 s, about 5 s, using short sleep runs as the wait between checks.
  for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) {
    auto run = run_and_capture("sleep", {"0.05"});
    ASSERT_TRUE(run.ok());
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
}

// A C string ends at its first NUL, so a start with one would run a shorter text than asked:
// every road to a child refuses it, and the marker its program would write stays absent.
TEST(StartingAProgram, ANulInAnyTextIsRefusedAndNothingStarts) {
  using namespace std::string_literals;
  TempFolder folder;
  const auto marker = folder / "started";
  const std::string touch = "touch '" + marker.string() + "'";
  const auto opener = folder / "opener";
  qw::testing::write_file(opener, "#!/bin/sh\n" + touch + "\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  std::filesystem::create_directory(folder / "sub");
  // Turns a result of any value type into a Status, so every road compares the same way.
  const auto status_of = [](const auto& started) { return started.ok() ? success() : Status(fail(started.error())); };

  struct Case {
    const char* road;
    std::function<Status()> start;
    const char* message;
  };
  const Case cases[] = {
      {"captured argument",
       [&] {
         // The "s" literal keeps the NUL inside the std::string; a plain string literal would end
         // at it before the call.
         return status_of(run_and_capture("sh", {"-c", touch + "\0; exit 1"s}));
       },
       "argument contains a NUL character"},
      {"captured program",
       [&] {
         return status_of(run_and_capture("sh\0x"s, {"-c", touch}));
       },
       "program path contains a NUL character"},
      {"detached argument",
       [&] {
         return status_of(start_detached("sh", {"-c", touch + "\0"s}));
       },
       "argument contains a NUL character"},
      {"detached program",
       [&] {
         return status_of(start_detached("sh\0x"s, {"-c", touch}));
       },
       "program path contains a NUL character"},
      {"tracked working folder",
       [&] {
         return status_of(start_tracked("sh", {"-c", touch}, {.working_folder = folder / "sub\0x"s}));
       },
       "working folder contains a NUL character"},
      {"hidden script", [&] { return run_hidden_script(touch + "\0; exit 1"s); }, "argument contains a NUL character"},
      {"file manager folder", [&] { return show_in_file_manager(folder / "sub\0x"s, opener.string()); },
       "argument contains a NUL character"},
      {"file manager program", [&] { return show_in_file_manager(folder.path(), opener.string() + "\0x"s); },
       "program path contains a NUL character"},
  };
  for (const auto& [road, start, message] : cases) {
    Status started = start();
    EXPECT_FALSE(started.ok()) << road;
    if (!started.ok()) {
      EXPECT_EQ(started.error(), message) << road;
    }
  }
  // Each road was refused, so none ran touch.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcessIds, TheLaunchersOwnIdIsTheOneItsChildrenSeeAsTheirParent) {
  auto run = run_and_capture("sh", {"-c", "echo $PPID"});
  ASSERT_TRUE(run.ok()) << run.error();
  // The sh child's $PPID equals current_process_id, so run_and_capture starts sh directly, with no
  // process in between.
  EXPECT_EQ(run->standard_output, std::to_string(current_process_id()) + "\n");
}

TEST(RunOnThreadWithStack, RunsTheJobOnAThreadWithTheStackAskedForAndWaitsForIt) {
  constexpr std::size_t kStack = std::size_t{8} * 1024 * 1024;
  std::thread::id job_thread;
  std::size_t stack = 0;
  Status ran = run_on_thread_with_stack(kStack, [&] {
    job_thread = std::this_thread::get_id();
    pthread_attr_t attributes;
    // pthread_getattr_np reads the running thread's attributes, so the stack size measured is the
    // job thread's own.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  });
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_NE(job_thread, std::thread::id());
  EXPECT_NE(job_thread, std::this_thread::get_id());
  // At least, not equal, since the system may round the stack size up.
  EXPECT_GE(stack, kStack);

  bool job_ran = false;
  // A one-byte stack is below any allowed minimum, so the thread is never created, the call gives
  // EINVAL's text and the job does not run.
  Status too_small = run_on_thread_with_stack(1, [&] { job_ran = true; });
  ASSERT_FALSE(too_small.ok());
  EXPECT_EQ(too_small.error(), "Invalid argument (os error 22)");
  EXPECT_FALSE(job_ran);
}

TEST(PlatformNames, NameThisBuild) {
  EXPECT_EQ(kPlatformName, "linux");
  EXPECT_FALSE(architecture_name().empty());
}

}  // namespace
}  // namespace qw::platform
