/*
 * Tests moving a broken state file aside. quarantine_name builds the side name with
 * ".broken-<seconds>.json", and quarantine_broken_file renames the file to it for the current
 * second. A missing path leaves the folder empty.
 */
#include "state/state_file.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "state/data_folder.hpp"
#include "support/temp_folder.hpp"

namespace qw::state {
namespace {

namespace fs = std::filesystem;
using qw::testing::TempFolder;

TEST(QuarantineName, ReplacesTheExtensionByTheDotRules) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // Only the last extension is replaced. A name with no extension, or only a leading dot like
  // ".cfg", keeps its whole name, and a trailing dot is dropped: "trailing." becomes
  // "trailing.broken-…".
  for (auto [name, expected] :
       {Case{"installed.json", "installed.broken-1718000000.json"}, Case{"settings", "settings.broken-1718000000.json"},
        Case{".cfg", ".cfg.broken-1718000000.json"}, Case{"a.b.json", "a.b.broken-1718000000.json"},
        Case{"trailing.", "trailing.broken-1718000000.json"}}) {
    EXPECT_EQ(quarantine_name(fs::path("/d") / name, "1718000000"), fs::path("/d") / expected) << name;
  }
}

TEST(QuarantineBrokenFile, MovesTheFileAsideReplacingASameSecondCopy) {
  TempFolder folder;
  auto state = folder / "installed.json";
  // Older copies for this second and the next, so the move lands on one of them.
  long now = std::stol(base::unix_seconds_string());
  for (long s : {now, now + 1}) qw::testing::write_file(quarantine_name(state, std::to_string(s)), "older");
  qw::testing::write_file(state, "broken");

  quarantine_broken_file(state);

  EXPECT_FALSE(fs::exists(state));
  int replaced = 0, files = 0;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    ++files;
    EXPECT_TRUE(entry.path().filename().string().starts_with("installed.broken-"));
    if (qw::testing::read_file(entry.path()) == "broken") ++replaced;
  }
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(files, 2);
}

TEST(QuarantineBrokenFile, LeavesAMissingPathAlone) {
  TempFolder folder;
  quarantine_broken_file(folder / "missing.json");
  // hide_path on a missing path must create nothing either.
  hide_path(folder / "missing.json");
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace
}  // namespace qw::state
