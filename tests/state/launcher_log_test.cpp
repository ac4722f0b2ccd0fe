/*
 * Tests the launcher log: how one line is formatted, how a stored day number is parsed, the daily
 * upkeep of the logs folder, and appending a line from the resolved data folder. Upkeep means the
 * size cap, moving the log aside under a day name and pruning old day files. The LogMaintenance
 * fixture gives each test a fresh temp folder and drives log_maintenance_on_day with the fixed day
 * 19851. The append_log tests instead let the code find its own logs folder under an isolated data
 * home or inside a forked child. Most tests then check that maintenance-day.txt holds today's
 * number.
 */
#include "state/launcher_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

#include "support/forked_call.hpp"
#include "support/private_mounts.hpp"
#include "support/temp_folder.hpp"

namespace qw::state {
namespace {

namespace fs = std::filesystem;
using qw::testing::IsolatedDataHome;
using qw::testing::read_file;
using qw::testing::ScopedEnvironment;
using qw::testing::TempFolder;
using qw::testing::write_file;

// Collects the bare names of the folder's direct entries into a set, so comparisons ignore order
// and the temp folder's own path, and count files and subfolders alike.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A line feed becomes a literal backslash-n, so each record stays on one physical line, while a
// carriage return stays raw: "a\r\nb" becomes "a\r\\nb". Every line carries the " | v=1.0.0 | "
// field between stamp and text.
TEST(FormatLogLine, WritesLineFeedsAsBackslashN) {
  EXPECT_EQ(format_log_line("1718000000", "startup os=linux arch=x86_64"),
            "1718000000 | v=1.0.0 | startup os=linux arch=x86_64\n");
  EXPECT_EQ(format_log_line("5", "a\nb"), "5 | v=1.0.0 | a\\nb\n");
  EXPECT_EQ(format_log_line("5", "a\r\nb"), "5 | v=1.0.0 | a\r\\nb\n");
}

// 18446744073709551615 is the largest uint64 value and is accepted, while one more overflows and
// is refused. Leading zeros after a plus are fine ("+0019843" gives 19843), but a lone sign, a
// minus, a leading space or a doubled plus fail.
TEST(ParseDayNumber, AcceptsAnOptionalPlusAndDigitsThatFit) {
  std::uint64_t day = 0;
  EXPECT_TRUE(parse_day_number("19851", day));
  EXPECT_EQ(day, 19851u);
  EXPECT_TRUE(parse_day_number("+0019843", day));
  EXPECT_EQ(day, 19843u);
  EXPECT_TRUE(parse_day_number("18446744073709551615", day));
  for (const char* bad : {"", "+", "-", "-1", "abc", "12a", " 1", "18446744073709551616", "++1"}) {
    EXPECT_FALSE(parse_day_number(bad, day)) << bad;
  }
}

class LogMaintenance : public ::testing::Test {
 protected:
  // With today at 19851, yesterday is 19850 and the seven-day pruning line falls between 19843
  // (deleted) and 19844 (kept).
  static constexpr std::uint64_t kToday = 19851;
  TempFolder logs;
  fs::path log() const { return logs / "launcher.log"; }
  fs::path marker() const { return logs / "maintenance-day.txt"; }
};

// The marker already holds today, so the daily move is skipped and only the size rule acts:
// exactly 2097152 bytes (2 MiB) stays, 2097153 bytes is deleted.
TEST_F(LogMaintenance, SizeRuleDeletesOnlyLogsOver2MiB) {
  write_file(marker(), std::to_string(kToday));
  write_file(log(), std::string(2097152, 'x'));
  log_maintenance_on_day(logs.path(), kToday);
  EXPECT_EQ(fs::file_size(log()), 2097152u);

  write_file(log(), std::string(2097153, 'x'));
  log_maintenance_on_day(logs.path(), kToday);
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(LogMaintenance, MovesTheLogUnderTheStoredDayOrYesterday) {
  // stored is the marker's text, or none when no marker is written; day_file is the name the log
  // is expected under afterwards.
  struct Case {
    std::optional<std::string> stored;
    const char* day_file;
  };
  // Blanks around a number are tolerated (" 19850\r\n" gives 19850). A missing or unparsable
  // marker falls back to yesterday, 19850. A stored day is used as given, even 19900, which lies
  // after today.
  for (const auto& c :
       {Case{std::nullopt, "launcher-19850.log"}, Case{" 19850\r\n", "launcher-19850.log"},
        Case{"abc", "launcher-19850.log"}, Case{"19848", "launcher-19848.log"}, Case{"19900", "launcher-19900.log"}}) {
    // A fresh folder per case keeps names from an earlier case out of the set comparison.
    TempFolder folder;
    if (c.stored) write_file(folder / "maintenance-day.txt", *c.stored);
    write_file(folder / "launcher.log", "line\n");
    log_maintenance_on_day(folder.path(), kToday);
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{c.day_file, "maintenance-day.txt"}))
        << c.stored.value_or("<none>");
    EXPECT_EQ(read_file(folder / c.day_file), "line\n");
    // The marker is rewritten as today's bare digits, with no line feed.
    EXPECT_EQ(read_file(folder / "maintenance-day.txt"), "19851");
  }
}

// The marker already equals today, so the log is not moved and even launcher-19000.log, far past
// seven days, survives: pruning belongs to the daily step.
TEST_F(LogMaintenance, DoesNothingDailyWhenTodayIsStored) {
  write_file(marker(), "19851");
  write_file(log(), "line\n");
  write_file(logs / "launcher-19000.log", "old");
  log_maintenance_on_day(logs.path(), kToday);
  EXPECT_EQ(names_in(logs.path()),
            (std::set<std::string>{"launcher.log", "launcher-19000.log", "maintenance-day.txt"}));
}

// With no marker the daily step runs, but an empty log is not moved to a day file; the marker is
// still written.
TEST_F(LogMaintenance, LeavesAnEmptyLogInPlace) {
  write_file(log(), "");
  log_maintenance_on_day(logs.path(), kToday);
  EXPECT_EQ(names_in(logs.path()), (std::set<std::string>{"launcher.log", "maintenance-day.txt"}));
}

// An existing day file of the same name is overwritten by the current log's content.
TEST_F(LogMaintenance, ReplacesAnExistingDayFile) {
  write_file(log(), "new\n");
  write_file(logs / "launcher-19850.log", "old\n");
  log_maintenance_on_day(logs.path(), kToday);
  EXPECT_EQ(read_file(logs / "launcher-19850.log"), "new\n");
}

// When a folder holds the day-file name, the folder stays and the log is removed rather than kept
// under another name; the marker still advances.
TEST_F(LogMaintenance, AFolderOfTheDayFileNameStaysAndTheLogIsDroppedInstead) {
  write_file(log(), "line\n");
  fs::create_directory(logs / "launcher-19850.log");
  log_maintenance_on_day(logs.path(), kToday);
  EXPECT_EQ(names_in(logs.path()), (std::set<std::string>{"launcher-19850.log", "maintenance-day.txt"}));
  EXPECT_TRUE(fs::is_directory(logs / "launcher-19850.log"));
  EXPECT_EQ(read_file(marker()), "19851");
}

// A day number of 19843 or less, as parse_day_number reads it, is deleted, so "+19843", "0019843"
// and "1" all go. Names whose middle does not parse (empty, "+", "-1", an overflowing number)
// stay, as do those with the wrong case or extension.
TEST_F(LogMaintenance, PrunesDayFilesOlderThanSevenDays) {
  const std::set<std::string> deleted = {"launcher-19843.log", "launcher-+19843.log", "launcher-0019843.log",
                                         "launcher-1.log"};
  const std::set<std::string> kept = {"launcher-19844.log", "launcher-19851.log",
                                      "launcher-99999.log", "launcher-x.log",
                                      "launcher-.log",      "launcher-+.log",
                                      "launcher--1.log",    "Launcher-19843.log",
                                      "launcher-19843.txt", "launcher-18446744073709551616.log"};
  for (const auto& name : deleted) write_file(logs / name, "x");
  for (const auto& name : kept) write_file(logs / name, "x");
  fs::create_directory(logs / "launcher-100.log");  // a folder of such a name cannot be deleted as a file

  log_maintenance_on_day(logs.path(), kToday);

  auto expected = kept;
  // launcher-100.log would be pruned by its number, but as a folder it survives.
  expected.insert({"launcher-100.log", "maintenance-day.txt"});
  EXPECT_EQ(names_in(logs.path()), expected);
}

// append_log finds <data>/logs by itself, creates it and runs the daily upkeep, so the marker
// exists afterwards; the embedded line feed is escaped, so the file holds exactly one line.
TEST(AppendLog, WritesOneLineAndKeepsTheLogsFolder) {
  IsolatedDataHome home;
  append_log("install_start dir=/games/q\nnext");
  auto logs = home.data_dir() / "logs";
  std::string text = read_file(logs / "launcher.log");
  EXPECT_TRUE(text.ends_with(" | v=1.0.0 | install_start dir=/games/q\\nnext\n")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_TRUE(fs::exists(logs / "maintenance-day.txt"));
}

// A pipe or a device in the logs folder never holds a line (and the log lock
// with it): the log is not written into it, the day mark is written anew.
TEST(AppendLog, APipeOrDeviceInTheLogsFolderHoldsNoLine) {
  // file names the entry replaced by a pipe or a /dev/null link; line_written says whether
  // launcher.log ends up a regular file holding the line; mark_replaced says whether the special
  // marker gives way to a regular file.
  struct Case {
    const char* name;
    const char* file;
    bool link_to_null;
    bool line_written;
    bool mark_replaced;
  };
  const Case cases[] = {
      {"launcher.log a pipe", "launcher.log", false, false, false},
      {"launcher.log a link to /dev/null", "launcher.log", true, false, false},
      {"maintenance-day.txt a pipe", "maintenance-day.txt", false, true, true},
      {"maintenance-day.txt a link to /dev/null", "maintenance-day.txt", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IsolatedDataHome home;
    const fs::path logs = home.data_dir() / "logs";
    fs::create_directories(logs);
    const fs::path place = logs / c.file;
    if (c.link_to_null) {
      fs::create_symlink("/dev/null", place);
    } else {
      ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
    }
    // The call runs in a forked child with a 10-second deadline, so an open that blocks on the
    // pipe fails the case instead of hanging the test binary.
    auto done = qw::testing::run_in_child(
        [] {
          append_log("after_the_pipe");
          return std::string("done");
        },
        {.deadline = std::chrono::seconds(10)});
    ASSERT_TRUE(done.ok()) << done.error();
    // symlink_status does not follow a link, so a link to /dev/null is never counted as a regular
    // log file.
    EXPECT_EQ(fs::is_regular_file(fs::symlink_status(logs / "launcher.log")), c.line_written);
    if (c.line_written) {
      EXPECT_TRUE(read_file(logs / "launcher.log").ends_with(" | after_the_pipe\n"));
    }
    // In every case the marker ends as a regular file of digits only, even when a pipe or link
    // stood in its place.
    const bool mark_is_file = fs::is_regular_file(fs::symlink_status(logs / "maintenance-day.txt"));
    EXPECT_TRUE(mark_is_file);
    if (mark_is_file) {
      const std::string day = read_file(logs / "maintenance-day.txt");
      EXPECT_TRUE(!day.empty() && std::ranges::all_of(day, [](char c) { return c >= '0' && c <= '9'; })) << day;
    }
    // Where the log itself was the special file, that pipe or link must remain with its type
    // unchanged.
    if (!c.mark_replaced) {
      EXPECT_EQ(fs::symlink_status(place).type(), c.link_to_null ? fs::file_type::symlink : fs::file_type::fifo);
    }
  }
}

// Makes a folder the working folder and restores the previous one afterwards.
class ScopedWorkingFolder {
 public:
  // Saves the current folder before switching, so the destructor can go back; copying is deleted
  // so that restore runs exactly once.
  explicit ScopedWorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~ScopedWorkingFolder() { fs::current_path(previous_); }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  fs::path previous_;
};

// The test is skipped with the given reason where the process cannot get a mount namespace of its
// own.
TEST(AppendLog, WritesNothingWithoutADataFolder) {
  if (auto refused = qw::testing::own_mount_namespace_refusal()) {
    GTEST_SKIP() << "needs a mount namespace of its own to give the account no home: " << *refused;
  }
  // Relative values do not resolve a data folder, and the account has no
  // home: a folder that was wrongly taken from them, or built on an empty
  // base, would land in the working folder.
  TempFolder root;
  // The lambda's string comes back as found, and both calls run inside it with the relative
  // variables set.
  auto found = qw::testing::run_without_any_home([&] {
    ScopedWorkingFolder inside(root.path());
    ::setenv("HOME", "home", 1);
    ::setenv("XDG_DATA_HOME", "data", 1);
    ::setenv("XDG_CONFIG_HOME", "config", 1);
    append_log("lost line");  // returns normally
    // This is checked before the second call, because that call does create files under root.
    std::string text = fs::is_empty(root.path()) ? "nothing written" : "written";
    // The same call with a resolvable folder writes where this test looks.
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    append_log("kept line");
    // With an absolute XDG_DATA_HOME the log lands at <data>/Quenwick/Launcher/logs/launcher.log.
    return text + (fs::exists(root / "data" / "Quenwick" / "Launcher" / "logs" / "launcher.log") ? ", then kept" : "");
  });
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, "nothing written, then kept");
}

// Four threads each write 50 lines of 300 copies of their own letter ('a' + t). A line spliced
// from two writers would end in the wrong letters, and the count must come to exactly 200.
TEST(AppendLog, LinesFromManyThreadsNeverInterleave) {
  IsolatedDataHome home;
  constexpr int kThreads = 4, kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        append_log("thread_line t=" + std::to_string(t) + " payload=" + std::string(300, 'a' + t));
    });
  }
  for (auto& thread : threads) thread.join();

  std::istringstream lines(read_file(home.data_dir() / "logs" / "launcher.log"));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    auto at = line.find("thread_line t=");
    ASSERT_NE(at, std::string::npos) << line;
    // "thread_line t=" is 14 characters long, so at + 14 is the single thread digit, which holds
    // because t stays below 10.
    char letter = static_cast<char>('a' + (line[at + 14] - '0'));
    EXPECT_TRUE(line.ends_with(" payload=" + std::string(300, letter))) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace qw::state
