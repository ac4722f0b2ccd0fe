/*
 * Tests apply_cached_files, which puts each listed file from the update cache into the game folder
 * through a FileMoves set, emits progress, and logs a done line. A cache entry is found by
 * update_cache_name of the entry's digest and path. The cases cover throttled progress, corrupt or
 * missing cache entries stopping before their target, long lists that prepare entries ahead, paths
 * listed twice, a refused rename falling back to a copy, links at a target's name, locked targets,
 * a file-size limit and a failing progress sink. After each case the game folder must hold no
 * .quenwick-tmp copy.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "install/file_update.hpp"
#include "state/state.hpp"
#include "support/file_size_limit.hpp"
#include "support/log_lines.hpp"
#include "support/temp_folder.hpp"
#include "update_test_support.hpp"

namespace qw::install {
namespace {

namespace fs = std::filesystem;
using qw::testing::read_file;
using qw::testing::write_file;
using testing::event;
using testing::file_entry;

class FileApplyTest : public ::testing::Test {
 protected:
  fs::path cache() const { return cache_.path(); }
  // Puts the content into the cache under the entry's name and gives the entry.
  manifest::FileEntry cached(const std::string& path, const std::string& content) const {
    // The cache name depends on both the digest and the path, so two paths with the same content
    // get separate cache files.
    auto entry = file_entry(path, content);
    write_file(cache_ / update_cache_name(entry.sha256, path), content);
    return entry;
  }
  // Uses the system moves by default. Some cases pass a set whose rename always fails, to force
  // the copy fallback.
  Status apply(const std::vector<manifest::FileEntry>& entries, const FileMoves& moves = system_file_moves()) {
    return apply_cached_files(sink_, cache(), game_.path(), entries, moves);
  }
  // Walks the whole game folder, including subfolders, for any leftover .quenwick-tmp copy.
  bool temporary_files_left() const {
    for (const auto& item : fs::recursive_directory_iterator(game_.path())) {
      if (item.path().string().ends_with(".quenwick-tmp")) return true;
    }
    return false;
  }

  qw::testing::IsolatedDataHome home_;
  qw::testing::TempFolder cache_;
  qw::testing::TempFolder game_;
  testing::RecordingSink sink_;
};

TEST(UpdateCacheName, IsTheDigestAsGivenThenTheKeysDigest) {
  // The digest is kept exactly as given, mixed case included, then a "-" and the SHA-256 of the
  // path.
  EXPECT_EQ(update_cache_name("ABCdef", "bin/a.dll"), "ABCdef-" + state::sha256_hex("bin/a.dll"));
  EXPECT_NE(update_cache_name("ab", "a.txt"), update_cache_name("ab", "b.txt"));
}

TEST_F(FileApplyTest, AppliesEveryEntryWithThrottledProgressThenLogsDone) {
  std::vector<manifest::FileEntry> entries;
  for (int i = 0; i < 100; ++i)
    entries.push_back(cached("deep/new/f" + std::to_string(i) + ".txt", "v" + std::to_string(i)));
  // Entry 0 overwrites an existing file that has a stale .quenwick-tmp beside it. The stale copy
  // must not survive the run or block the update.
  entries[0] = cached("bin/game.exe", "new game");
  write_file(game_ / "bin" / "game.exe", "old game");
  write_file(game_ / "bin" / "game.exe.quenwick-tmp", "stale half copy from a stopped run");

  ASSERT_TRUE(apply(entries).ok());

  EXPECT_EQ(read_file(game_ / "bin" / "game.exe"), "new game");
  EXPECT_EQ(read_file(game_ / "deep" / "new" / "f99.txt"), "v99");
  EXPECT_FALSE(temporary_files_left());
  for (const auto& entry : entries) {  // cache entries stay for later runs
    EXPECT_TRUE(fs::exists(cache_ / update_cache_name(entry.sha256, entry.path))) << entry.path;
  }
  // With 100 files, the throttled progress appears at files 1, 41, 81 and 100, the percentage
  // rising by 2 each time from 82 to 88. A verify event at 88 follows.
  const std::vector<testing::ProgressEvent> expected = {
      event("install", 82, "Применяем обновление клиента"), event("install", 82, "Применяем файлы: 1/100"),
      event("install", 84, "Применяем файлы: 41/100"),      event("install", 86, "Применяем файлы: 81/100"),
      event("install", 88, "Применяем файлы: 100/100"),     event("verify", 88, "Проверяем скачанные файлы"),
  };
  EXPECT_EQ(sink_.events(), expected);
  EXPECT_EQ(qw::testing::logged_messages(home_.data_dir()),
            std::vector<std::string>{"download_missing_files_done count=100"});
}

TEST_F(FileApplyTest, ACacheEntryThatIsGoneOrChangedStopsBeforeItsTargetIsTouched) {
  auto first = cached("a.txt", "new a");
  auto changed = cached("b.txt", "new b");
  // Replaces b.txt's cache bytes, so its digest no longer matches the entry.
  write_file(cache_ / update_cache_name(changed.sha256, "b.txt"), "tampered");
  write_file(game_ / "b.txt", "old b");
  auto status = apply({first, changed, cached("c.txt", "new c")});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Кэш обновления повреждён: b.txt (ожидали " + changed.sha256 + ", получили " +
                                state::sha256_hex("tampered") + ")");
  // Entries applied before the failure stay applied. b.txt keeps its old bytes, and c.txt is never
  // reached.
  EXPECT_EQ(read_file(game_ / "a.txt"), "new a");  // entries before stay applied
  EXPECT_EQ(read_file(game_ / "b.txt"), "old b");
  EXPECT_FALSE(fs::exists(game_ / "c.txt"));

  auto missing = apply({file_entry("sub\\gone.txt", "x")});
  ASSERT_FALSE(missing.ok());
  // The entry is listed with "\" but the message shows the path with "/".
  EXPECT_EQ(missing.error(), "Файл не найден в кэше обновления: sub/gone.txt");
}

// Entries are made ready ahead of their turn; a failure in a list long enough
// for that still leaves every target after the failing entry as it was, and
// no copy beside any target.
TEST_F(FileApplyTest, ALongListStopsAtItsFailingEntryWithEveryLaterTargetUntouched) {
  // Entry 120 of 300 fails. The large case changes a 70 KiB entry by one appended byte.
  constexpr int kEntries = 300;
  constexpr int kFailing = 120;
  const std::string large(70 * 1024, 'L');
  struct Case {
    const char* what;
    std::string content;  // of the failing entry
    std::string on_disk;  // what its cache entry holds instead; empty: no cache entry
    std::string error_start;
  };
  const Case cases[] = {
      {"a small entry changed", "new small", "tampered", "Кэш обновления повреждён: d/f120.txt (ожидали "},
      {"a large entry changed", large, large + "x", "Кэш обновления повреждён: d/f120.txt (ожидали "},
      {"an entry gone", "new gone", "", "Файл не найден в кэше обновления: d/f120.txt"},
  };
  // Each case rewrites all 300 targets and cache entries, so what the previous case left in the
  // shared folders is replaced first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<manifest::FileEntry> entries;
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = "d/f" + std::to_string(i) + ".txt";
      write_file(game_ / name, "old " + std::to_string(i));
      entries.push_back(cached(name, i == kFailing ? c.content : "new " + std::to_string(i)));
    }
    const fs::path failing = cache_ / update_cache_name(entries[kFailing].sha256, entries[kFailing].path);
    // An empty on_disk means the failing cache entry is removed instead of altered.
    if (c.on_disk.empty()) {
      fs::remove(failing);
    } else {
      write_file(failing, c.on_disk);
    }
    auto status = apply(entries);
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().starts_with(c.error_start)) << status.error();
    // Targets before entry 120 are new; entry 120 and every later target keep their old bytes,
    // even though some later entries were already prepared.
    for (int i = 0; i < kEntries; ++i) {
      const std::string expected = (i < kFailing ? "new " : "old ") + std::to_string(i);
      ASSERT_EQ(read_file(game_ / ("d/f" + std::to_string(i) + ".txt")), expected) << i;
    }
    EXPECT_FALSE(temporary_files_left());
  }
}

TEST_F(FileApplyTest, APathListedTwiceInALongListIsAppliedInListOrder) {
  std::vector<manifest::FileEntry> entries;
  for (int i = 0; i < 100; ++i) entries.push_back(cached("f" + std::to_string(i) + ".txt", std::to_string(i)));
  // same.txt sits at positions 10, 11 and 90. The last in list order must win, giving "third".
  entries[10] = cached("same.txt", "first");
  entries[11] = cached("same.txt", "second");
  entries[90] = cached("same.txt", "third");
  ASSERT_TRUE(apply(entries).ok());
  EXPECT_EQ(read_file(game_ / "same.txt"), "third");
  EXPECT_EQ(read_file(game_ / "f99.txt"), "99");
  EXPECT_FALSE(temporary_files_left());
}

TEST_F(FileApplyTest, ARefusedRenameFallsBackToACopyOverTheTarget) {
  FileMoves moves = system_file_moves();
  // Every rename fails with this text, so the file reaches the target only through the copy
  // fallback.
  moves.rename = [](const fs::path&, const fs::path&) -> Status { return fail("Permission denied (os error 13)"); };
  write_file(game_ / "game.exe", "old");
  ASSERT_TRUE(apply({cached("game.exe", "new")}, moves).ok());
  EXPECT_EQ(read_file(game_ / "game.exe"), "new");
  EXPECT_FALSE(temporary_files_left());
}

// Whether the rename or its fallback puts the file in place, a link standing
// at the target's name is never written through.
TEST_F(FileApplyTest, ALinkAtATargetsNameIsReplacedOrRefusedAndWhatItPointsToKeepsItsBytes) {
  FileMoves refusing = system_file_moves();
  refusing.rename = [](const fs::path&, const fs::path&) -> Status { return fail("Permission denied (os error 13)"); };
  struct Case {
    const char* what;
    FileMoves moves;
    std::string outcome;
  };
  // When the rename is refused, the copy does not follow the link, and the error carries both
  // failures. The link's target keeps "mine" in both cases.
  const Case cases[] = {
      {"renamed over", system_file_moves(), "done"},
      {"rename refused", refusing,
       "Не удалось применить файл game.exe: rename=Permission denied (os error 13), "
       "copy=Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qw::testing::TempFolder outside;
    write_file(outside / "mine.txt", "mine");
    fs::remove(game_ / "game.exe");
    fs::create_symlink(outside / "mine.txt", game_ / "game.exe");
    auto status = apply({cached("game.exe", "new")}, c.moves);
    EXPECT_EQ(status ? std::string("done") : status.error(), c.outcome);
    EXPECT_EQ(read_file(outside / "mine.txt"), "mine");
    // The link stays only when application failed; a successful rename replaces the link itself.
    EXPECT_EQ(fs::is_symlink(game_ / "game.exe"), !status.ok());
    EXPECT_FALSE(temporary_files_left());
  }
}

TEST_F(FileApplyTest, ATargetLockedAgainstWritingFailsWithBothErrorsAndLeavesNoTemporaryFile) {
  write_file(game_ / "game.exe", "old");
  std::string lock = "chattr +i '" + (game_ / "game.exe").string() + "' 2>/dev/null";
  // chattr +i can fail where the file system or the privileges do not allow it; the test then
  // skips.
  if (std::system(lock.c_str()) != 0) GTEST_SKIP() << "this file system has no immutable attribute";
  auto status = apply({cached("game.exe", "new")});
  // Clears the attribute before the asserts, so an early return cannot leave an undeletable file
  // in the temporary folder.
  std::system(("chattr -i '" + (game_ / "game.exe").string() + "'").c_str());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(),
            "Не удалось применить файл game.exe: rename=Operation not permitted (os error 1), "
            "copy=Operation not permitted (os error 1)");
  EXPECT_EQ(read_file(game_ / "game.exe"), "old");
  EXPECT_FALSE(temporary_files_left());
}

TEST_F(FileApplyTest, ACopyThatRunsOutOfRoomLeavesTheTargetAndNoHalfCopyBesideIt) {
  write_file(game_ / "data.pak", "old");
  auto entry = cached("data.pak", std::string(64 * 1024, 'n'));
  Status status = success();
  {
    // The limit is scoped to this block, so it is lifted before the asserts. 64 KiB exceeds the
    // 1000-byte limit, so the copy fails with "File too large".
    qw::testing::FileSizeLimit limit(1000);
    status = apply({entry});
  }
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().ends_with(": File too large (os error 27)")) << status.error();
  EXPECT_EQ(read_file(game_ / "data.pak"), "old");
  EXPECT_FALSE(temporary_files_left());
}

TEST_F(FileApplyTest, AFailedProgressEventEndsTheApplication) {
  // The sink fails on its first event, so the run stops before a.txt is written, and the sink's
  // own text is returned.
  sink_.fail_with("the window is gone");
  auto status = apply({cached("a.txt", "a")});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "the window is gone");
  EXPECT_FALSE(fs::exists(game_ / "a.txt"));
}

}  // namespace
}  // namespace qw::install
