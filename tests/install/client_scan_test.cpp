/*
 * Checks scan_client_files, which counts missing and modified client files by comparing a folder
 * with an installed record's file list and recorded digests. It also checks inspect_client, which
 * reads installed.json from the isolated data home and answers a JSON health status. The fixture
 * builds records that point at a temporary game folder. Permission cases run the scan in a forked
 * child, as another user when the test runs as root, because root reads through every file mode.
 */
#include "install/client_scan.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/in_order.hpp"
#include "platform/system_error.hpp"
#include "state/installed_state.hpp"
#include "state/state.hpp"
#include "support/forked_call.hpp"
#include "support/log_lines.hpp"
#include "support/temp_folder.hpp"

namespace qw::install {
namespace {

namespace fs = std::filesystem;
using qw::testing::write_file;

// The digest recorded for files whose content should still be current.
const std::string kAbcDigest = state::sha256_hex("abc");

class ClientScanTest : public ::testing::Test {
 protected:
  state::InstalledState record() const {
    state::InstalledState record;
    record.version = "1.0.0";
    record.install_dir = game_.path().string();
    return record;
  }
  void save(const state::InstalledState& record) const {
    ASSERT_TRUE(state::save_installed_state(home_.data_dir() / "installed.json", record).ok());
  }
  ClientCounts scan(const state::InstalledState& record, const fs::path& folder) const {
    auto counts = scan_client_files(record, folder);
    EXPECT_TRUE(counts.ok()) << counts.error();
    // The 99/99 sentinel after a failed scan makes every following count assertion fail visibly.
    return counts.ok() ? *counts : ClientCounts{99, 99};
  }

  qw::testing::IsolatedDataHome home_;
  qw::testing::TempFolder game_;
};

TEST_F(ClientScanTest, CountsMissingAndModifiedFilesByTheRecordedDigests) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> hashes;
    std::uint64_t missing;
    std::uint64_t modified;
  };
  // The files are shared by every case. Each case builds its own record naming some of them.
  write_file(game_ / "a.txt", "abc");
  write_file(game_ / "changed.txt", "abd");
  write_file(game_ / "unhashed.txt", "abc");
  fs::create_directories(game_ / "folder.txt");
  ASSERT_EQ(::mkfifo((game_ / "pipe.txt").c_str(), 0600), 0);
  // The link resolves to a device, so device.txt is not a regular file.
  fs::create_symlink("/dev/null", game_ / "device.txt");
  // A file under .quenwick that the record names, and that the scan must skip.
  write_file(game_ / ".quenwick" / "cache.bin", "zzz");
  write_file(game_ / "b.txt", "zzz");
  const std::string upper = [] {
    std::string text = kAbcDigest;
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }();
  // Each case fixes one rule. An empty digest map counts nothing. A listed file without a digest
  // counts as modified. A hashed name absent from the list is still checked. A folder, pipe or
  // device in a file's place counts as missing. A duplicate list entry counts twice. Names under
  // .quenwick or with ".." segments are never checked.
  const std::vector<Case> cases = {
      {"empty digest map counts nothing, even with files gone", {"gone.txt"}, {}, 0, 0},
      {"current file", {"a.txt"}, {{"a.txt", kAbcDigest}}, 0, 0},
      {"upper-case recorded digest matches", {"a.txt"}, {{"a.txt", upper}}, 0, 0},
      {"changed content", {"changed.txt"}, {{"changed.txt", kAbcDigest}}, 0, 1},
      {"listed file without a digest", {"a.txt", "unhashed.txt"}, {{"a.txt", kAbcDigest}}, 0, 1},
      {"hashed name not in the list", {"a.txt"}, {{"a.txt", kAbcDigest}, {"gone.txt", kAbcDigest}}, 1, 0},
      {"folder in a file's place", {"folder.txt"}, {{"folder.txt", kAbcDigest}}, 1, 0},
      {"pipe or device in a file's place, hashed or not",
       {"pipe.txt", "device.txt"},
       {{"pipe.txt", kAbcDigest}, {"device.txt", kAbcDigest}, {"a.txt", kAbcDigest}},
       2,
       0},
      {"listed twice, counted twice", {"gone.txt", "gone.txt"}, {{"gone.txt", kAbcDigest}}, 2, 0},
      {"names never scanned",
       {".quenwick/cache.bin", "a/../b.txt", "../b.txt"},
       {{".quenwick/cache.bin", kAbcDigest}, {"a/../b.txt", kAbcDigest}, {"x/../gone", kAbcDigest}},
       0,
       0},
  };
  for (const auto& c : cases) {
    state::InstalledState r = record();
    r.files = c.files;
    for (const auto& [name, digest] : c.hashes) r.file_hashes[name] = digest;
    ClientCounts counts = scan(r, game_.path());
    EXPECT_EQ(counts.missing, c.missing) << c.what;
    EXPECT_EQ(counts.modified, c.modified) << c.what;
  }
}

TEST_F(ClientScanTest, AFileThatExistsButCannotBeReadEndsTheScanWithTheSystemText) {
  // Root reads through every file mode; /proc/self/mem is a regular file whose first read fails.
  fs::create_symlink("/proc/self/mem", game_ / "locked.bin");
  state::InstalledState r = record();
  // gone.txt is listed first and missing, which shows a missing file does not fail the scan but
  // the failed read that follows does.
  r.files = {"gone.txt", "locked.bin"};
  r.file_hashes = {{"gone.txt", kAbcDigest}, {"locked.bin", kAbcDigest}};
  auto counts = scan_client_files(r, game_.path());
  ASSERT_FALSE(counts.ok());
  // The system text for the failed read is recognized by its "(os error" part.
  EXPECT_NE(counts.error().find("(os error"), std::string::npos) << counts.error();
}

// A file that cannot be read counts as modified when it has no digest, as it
// is not read then; with a digest its read fails the scan. Root reads through
// every mode, so the scan runs as another user.
TEST_F(ClientScanTest, AnUnreadableFileWithoutADigestCountsAsModifiedWithoutBeingRead) {
  std::optional<uid_t> user;
  // When running as root, the scan runs as another user so that permission bits are enforced.
  if (::getuid() == 0) user = qw::testing::kOtherUser;
  fs::permissions(game_.path(), fs::perms::all);  // the other user must reach its files
  write_file(game_ / "a.txt", "abc");
  write_file(game_ / "locked.bin", "abc");
  // a.txt stays readable to everyone, while locked.bin below denies all access.
  fs::permissions(game_ / "a.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(game_ / "locked.bin", fs::perms::none);
  struct Case {
    const char* what;
    std::map<std::string, std::string> hashes;
    std::string outcome;
  };
  const Case cases[] = {
      {"no digest for the unreadable file", {{"a.txt", kAbcDigest}}, "missing=0 modified=1"},
      {"a digest for it", {{"a.txt", kAbcDigest}, {"locked.bin", kAbcDigest}}, platform::system_error_text(EACCES)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state::InstalledState r = record();
    r.files = {"a.txt", "locked.bin"};
    r.file_hashes.insert(c.hashes.begin(), c.hashes.end());
    // The child returns either its error text or the counts as text, so both cases can be compared
    // as strings.
    auto outcome = qw::testing::run_in_child(
        [&] {
          auto counts = scan_client_files(r, game_.path());
          if (!counts) return counts.error();
          return "missing=" + std::to_string(counts->missing) + " modified=" + std::to_string(counts->modified);
        },
        {.as_user = user});
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(*outcome, c.outcome);
  }
}

// More files than are hashed ahead at once, hashed on several threads: the
// counts are those of the whole list, and of two files that cannot be hashed
// the scan fails with the text of the one first in list order, wherever the
// other lies. Root reads through every mode, so the scan runs as another user.
TEST_F(ClientScanTest, ALargeClientIsCountedWholeAndFailsWithTheFirstUnreadableFileInListOrder) {
  // The list is longer than three hashing windows, so the counts must cover work spread across
  // several of them.
  const std::size_t count = 3 * base::kInOrderWindow + 5;
  std::optional<uid_t> user;
  if (::getuid() == 0) user = qw::testing::kOtherUser;
  fs::permissions(game_.path(), fs::perms::all);
  state::InstalledState r = record();
  std::uint64_t missing = 0;
  std::uint64_t modified = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "data/file" + std::to_string(i) + ".bin";
    r.files.push_back(name);
    r.file_hashes[name] = kAbcDigest;
    // Every index that is 3 mod 11 is left unwritten, and every index that is 5 mod 7 gets changed
    // content. Index 47 meets both rules but counts only as missing, because continue skips
    // writing it.
    if (i % 11 == 3) {
      ++missing;
      continue;
    }
    write_file(game_ / name, i % 7 == 5 ? "abd" : "abc");
    if (i % 7 == 5) ++modified;
  }
  fs::permissions(game_ / "data", fs::perms::all);
  // A digest for a name missing from both the list and the disk adds one more missing file.
  r.file_hashes["data/only-hashed.bin"] = kAbcDigest;
  ++missing;
  ClientCounts counts = scan(r, game_.path());
  EXPECT_EQ(counts.missing, missing);
  EXPECT_EQ(counts.modified, modified);

  write_file(game_ / "locked.bin", "abc");
  fs::permissions(game_ / "locked.bin", fs::perms::none);
  // mem.bin links to a regular file whose read fails, so it fails with EIO where locked.bin fails
  // with EACCES.
  fs::create_symlink("/proc/self/mem", game_ / "mem.bin");
  struct Case {
    const char* what;
    std::string first;
    std::string last;
    std::string error;
  };
  const Case cases[] = {
      {"unreadable first, failing read last", "locked.bin", "mem.bin", platform::system_error_text(EACCES)},
      {"failing read first, unreadable last", "mem.bin", "locked.bin", platform::system_error_text(EIO)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state::InstalledState failing = r;
    // One failing file goes just after the first list entry and the other at the very end. The
    // expected error is always that of the earlier one.
    failing.files.insert(failing.files.begin() + 1, c.first);
    failing.files.push_back(c.last);
    failing.file_hashes[c.first] = kAbcDigest;
    failing.file_hashes[c.last] = kAbcDigest;
    auto outcome = qw::testing::run_in_child(
        [&] {
          // Changing user made the child undumpable, which closes its own /proc/self/mem to it.
          ::prctl(PR_SET_DUMPABLE, 1);
          auto scanned = scan_client_files(failing, game_.path());
          // "no failure" cannot equal either expected text, so a scan that wrongly succeeds fails
          // the assertion.
          return scanned ? std::string("no failure") : scanned.error();
        },
        {.as_user = user});
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(*outcome, c.error);
  }
}

// installed.json as a pipe is an installed.json that cannot be read.
TEST_F(ClientScanTest, InspectRejectsAPipeAsTheRecordWithoutWaitingOnIt) {
  fs::create_directories(home_.data_dir());
  // A pipe named installed.json stands where the record is read.
  ASSERT_EQ(::mkfifo((home_.data_dir() / "installed.json").c_str(), 0600), 0);
  auto outcome = qw::testing::run_in_child(
      [] {
        auto health = inspect_client("");
        return health ? client_health_to_json(*health) : health.error();
      },
      {.deadline = std::chrono::seconds(10)});
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, platform::kNotRegularFileText);
}

TEST_F(ClientScanTest, InspectAnswersEachStatusAndLogsOnlyDamage) {
  // Without a saved record the status is not_installed, with zero counts.
  auto none = inspect_client("");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(client_health_to_json(*none),
            R"({"status":"not_installed","message":"Клиент ещё не установлен","missing":0,"modified":0})");

  write_file(game_ / "a.txt", "abc");
  state::InstalledState r = record();
  r.files = {"a.txt", "b.txt"};
  r.file_hashes = {{"a.txt", kAbcDigest}, {"b.txt", kAbcDigest}};
  write_file(game_ / "b.txt", "abc");
  save(r);

  auto ok = inspect_client("   ");  // blank: the record's own folder
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(client_health_to_json(*ok),
            R"({"status":"ok","message":"Клиент готов к запуску","missing":0,"modified":0})");

  qw::testing::TempFolder elsewhere;  // scanned as given, though the record names another folder
  // The given folder is scanned even though the record names another. Both recorded files are
  // absent there, so two are missing.
  auto damaged = inspect_client(elsewhere.path().string());
  ASSERT_TRUE(damaged.ok()) << damaged.error();
  EXPECT_EQ(client_health_to_json(*damaged),
            R"({"status":"damaged","message":"Клиент повреждён. Нажмите \"Исправить клиент\".","missing":2,)"
            R"("modified":0})");

  // Only the damaged result wrote a log line; the not_installed and ok answers logged nothing.
  auto lines = qw::testing::logged_messages(home_.data_dir());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "inspect_client_damaged install_dir=" + elsewhere.path().string() + " missing=2 modified=0");
}

}  // namespace
}  // namespace qw::install
