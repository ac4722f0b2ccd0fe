/*
 * Covers the installed.json record. Loading fills defaults for optional keys, moves aside any file
 * that is not one object with all five required keys, and returns read failures while leaving the
 * file in place. Saving writes the fields in declared order, either indented to disk or as one
 * compact line. Tests build records with sample_state or large_state inside an isolated data home,
 * and list the data folder with data_files to see whether a file was moved aside.
 */
#include "state/installed_state.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/system_error.hpp"
#include "state/data_folder.hpp"
#include "support/file_size_limit.hpp"
#include "support/private_mounts.hpp"
#include "support/temp_folder.hpp"

namespace qw::state {
namespace {

namespace fs = std::filesystem;
using qw::testing::IsolatedDataHome;
using qw::testing::read_file;
using qw::testing::write_file;

// Holds only the five required keys and ends with the closing brace, which tests cut off to append
// more keys.
constexpr const char* kMinimal =
    R"({"version": "1.2.0", "packageSha256": "ab", "entryPoint": "client/game.swf", "installDir": "D:\\G",)"
    R"( "updatedAtUtc": "1718000000"})";

// Every field is set, including an empty security event URL, and tests change single fields from
// here.
InstalledState sample_state() {
  InstalledState state;
  state.version = "1.2.0";
  state.package_sha256 = "AB12";
  state.entry_point = "client/game.swf";
  state.launch_args = {"{entry}", "--lang=ru"};
  state.install_dir = "D:\\Games\\Quenwick";
  state.updated_at_utc = "1718000000";
  state.files = {"client/game.swf"};
  state.launch_session_url = "https://launch.example/session";
  state.security_event_url = "";
  state.file_hashes = {{"client/game.swf", std::string(64, 'a')}};
  return state;
}

// Lists the data folder: which files are there after a load.
std::vector<std::string> data_files(const IsolatedDataHome& home) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(home.data_dir())) {
    std::string name = entry.path().filename().string();
    // The quarantine name carries the time; keep only its form.
    if (name.starts_with("installed.broken-")) name = "installed.broken-*";
    names.push_back(name);
  }
  // Sorting keeps comparisons independent of directory order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LoadInstalledState, FillsDefaultsForAbsentOptionalKeys) {
  IsolatedDataHome home;
  // Blank characters before and after the object are accepted.
  write_file(home.data_dir() / "installed.json", std::string(" \r\n\t") + kMinimal + "\n\n");
  auto loaded = load_installed_state();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  const InstalledState& state = **loaded;
  EXPECT_EQ(state.version, "1.2.0");
  EXPECT_EQ(state.install_dir, "D:\\G");
  EXPECT_TRUE(state.launch_args.empty());
  EXPECT_TRUE(state.files.empty());
  EXPECT_EQ(state.launch_session_url, "");
  EXPECT_EQ(state.security_event_url, "");
  EXPECT_TRUE(state.file_hashes.empty());
}

TEST(LoadInstalledState, KeepsTheLaterHashOfARepeatedFileAndIgnoresUnknownKeys) {
  IsolatedDataHome home;
  std::string text = kMinimal;
  text.pop_back();
  // a.swf is repeated inside fileHashes and the later value wins, whereas a repeated top-level key
  // makes the whole record fail (see the next test).
  text += R"(, "channel": {"x": [1]}, "fileHashes": {"a.swf": "11", "b.swf": "22", "a.swf": "33"}})";
  write_file(home.data_dir() / "installed.json", text);
  auto loaded = load_installed_state();
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ((*loaded)->file_hashes, (std::unordered_map<std::string, std::string>{{"a.swf", "33"}, {"b.swf", "22"}}));
}

TEST(LoadInstalledState, MovesAsideEveryFileThatDoesNotParse) {
  std::string minimal = kMinimal;
  std::string open = minimal.substr(0, minimal.size() - 1);
  // Each case breaks the record another way: a wrong type, a missing key, extra or cut-off text, a
  // byte-order mark, or the values given as an array.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"no updatedAtUtc", R"({"version": "1", "packageSha256": "a", "entryPoint": "e", "installDir": "d"})"},
      {"launchArgs null", open + R"(, "launchArgs": null})"},
      {"files of numbers", open + R"(, "files": [1]})"},
      {"hash of null", open + R"(, "fileHashes": {"a": null}})"},
      {"byte-order mark", "\xEF\xBB\xBF" + minimal},
      {"empty file", ""},
      {"only blanks", "  \n\n \r\n"},
      {"second value", minimal + " {}"},
      {"trailing letter", minimal + "x"},
      {"repeated key", open + R"(, "version": "2"})"},
      {"not an object", "\"installed\""},
      {"the values as an array", R"(["1.2.0", "ab", "client/game.swf", [], "D:\\G", "1718000000"])"},
      {"truncated", minimal.substr(0, 40)},
  };
  // Without any one of its required keys a record is no record: without
  // installDir an empty folder text would be scanned or started.
  for (const char* key : {"version", "packageSha256", "entryPoint", "installDir", "updatedAtUtc"}) {
    nlohmann::json record = nlohmann::json::parse(minimal);
    // erase returns how many keys it removed, so this proves the key was in the minimal record.
    ASSERT_EQ(record.erase(key), 1u) << key;
    cases.emplace_back(std::string("the minimal record without ") + key, record.dump());
  }
  for (const auto& [name, text] : cases) {
    // Each case gets a fresh data home, so the listing shows only that case's quarantined file.
    IsolatedDataHome home;
    write_file(home.data_dir() / "installed.json", text);
    auto loaded = load_installed_state();
    ASSERT_TRUE(loaded.ok()) << name << ": " << loaded.error();
    // A broken record loads as no record rather than as an error, and the file is renamed to
    // installed.broken- with a time, leaving no installed.json.
    EXPECT_FALSE(loaded->has_value()) << name;
    EXPECT_EQ(data_files(home), std::vector<std::string>{"installed.broken-*"}) << name;
  }
}

TEST(ParseInstalledStateText, ReadsTheObjectFormOnly) {
  // The record reader also takes a record's values as an array; this file's form is one object.
  const char* values = R"(["1.2.0", "ab", "client/game.swf", [], "D:\\G", "1718000000"])";
  // The parse error names the struct and the line and column where parsing stopped.
  EXPECT_EQ(parse_installed_state_text(values).error(),
            "invalid type: sequence, expected struct InstalledState at line 1 column 1");
  EXPECT_TRUE(parse_installed_state_text(kMinimal).ok());
}

TEST(LoadInstalledState, ReturnsReadFailuresAndLeavesTheFile) {
  IsolatedDataHome home;
  auto path = home.data_dir() / "installed.json";
  // Invalid UTF-8 is a read failure, not a parse failure: the error is returned and the file stays
  // where it is.
  write_file(path, std::string(kMinimal) + "\xff");
  auto invalid = load_installed_state();
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), platform::kInvalidUtf8Text);
  EXPECT_EQ(data_files(home), std::vector<std::string>{"installed.json"});

  fs::remove(path);
  fs::create_directory(path);  // exists, but cannot be read as a file
  auto folder = load_installed_state();
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(path));
}

TEST(LoadInstalledState, GivesNoRecordWithoutAFileAndTheFolderMessageWithoutAFolder) {
  IsolatedDataHome home;
  // With no file, loading succeeds with no value.
  auto none = load_installed_state();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  if (auto refused = qw::testing::own_mount_namespace_refusal()) {
    GTEST_SKIP() << "needs a mount namespace of its own to give the account no home: " << *refused;
  }
  // Without a home the data folder cannot be resolved, and loading returns that message instead of
  // no record.
  auto unresolved = qw::testing::run_without_any_home([] {
    auto loaded = load_installed_state();
    return loaded ? std::string("loaded") : loaded.error();
  });
  ASSERT_TRUE(unresolved.ok()) << unresolved.error();
  EXPECT_EQ(*unresolved, "Не удалось определить папку данных лаунчера");
}

TEST(SaveInstalledState, WritesThePrettyFormInDeclaredOrder) {
  IsolatedDataHome home;
  InstalledState state = sample_state();
  state.files.clear();
  state.file_hashes.clear();
  // A Cyrillic name and a newline show that only JSON escapes are applied: backslashes are
  // doubled, the newline becomes \n and non-ASCII text stays UTF-8.
  state.install_dir = "D:\\Игры\n";
  auto path = home.data_dir() / "installed.json";
  ASSERT_TRUE(save_installed_state(path, state).ok());
  // Keys follow the declared field order, not sorted order, with two-space indents and no trailing
  // newline.
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"version\": \"1.2.0\",\n"
            "  \"packageSha256\": \"AB12\",\n"
            "  \"entryPoint\": \"client/game.swf\",\n"
            "  \"launchArgs\": [\n"
            "    \"{entry}\",\n"
            "    \"--lang=ru\"\n"
            "  ],\n"
            "  \"installDir\": \"D:\\\\Игры\\n\",\n"
            "  \"updatedAtUtc\": \"1718000000\",\n"
            "  \"files\": [],\n"
            "  \"launchSessionUrl\": \"https://launch.example/session\",\n"
            "  \"securityEventUrl\": \"\",\n"
            "  \"fileHashes\": {}\n"
            "}");
}

TEST(SaveInstalledState, RoundTripsThroughLoadAndReplacesTheOldRecord) {
  IsolatedDataHome home;
  auto path = *installed_state_path();
  InstalledState first = sample_state();
  ASSERT_TRUE(save_installed_state(path, first).ok());
  InstalledState second = sample_state();
  second.version = "1.3.0";
  second.file_hashes["client/extra.bin"] = std::string(64, 'b');
  ASSERT_TRUE(save_installed_state(path, second).ok());

  auto loaded = load_installed_state();
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ((*loaded)->file_hashes, second.file_hashes);  // a map: its order is free
  InstalledState read_back = **loaded;
  read_back.file_hashes.clear();
  second.file_hashes.clear();
  // With the hashes cleared, the compact JSON compares every other field in order.
  EXPECT_EQ(installed_state_to_json(read_back), installed_state_to_json(second));
  // The second save replaced the first without leaving temporary or quarantine files.
  EXPECT_EQ(data_files(home), std::vector<std::string>{"installed.json"});
}

TEST(SaveInstalledState, AFailedWriteKeepsTheWorkingRecord) {
  IsolatedDataHome home;
  auto path = *installed_state_path();
  ASSERT_TRUE(save_installed_state(path, sample_state()).ok());
  InstalledState bigger = sample_state();
  // 2000 names of about 36 bytes each, roughly 72,000 bytes, push the record far past the
  // 4096-byte limit below.
  bigger.files.assign(2000, "client/some/long/path/to/a/file.bin");
  Status saved = success();
  {
    // The limit lasts only for this scope, so the load and the listing after it run without it.
    qw::testing::FileSizeLimit limit(4096);
    saved = save_installed_state(path, bigger);
  }
  ASSERT_FALSE(saved.ok());
  // The earlier record survives whole, and no half-written file stays behind.
  EXPECT_EQ(saved.error(), "File too large (os error 27)");
  auto loaded = load_installed_state();
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ((*loaded)->files, sample_state().files);
  EXPECT_EQ(data_files(home), std::vector<std::string>{"installed.json"});
}

// A record of many files whose names need escaping or are not ASCII.
InstalledState large_state(size_t count) {
  InstalledState state = sample_state();
  state.files.clear();
  state.file_hashes.clear();
  for (size_t i = 0; i < count; ++i) {
    // Every 7th index takes the Cyrillic name with a space, every 11th a quote and backslash, and
    // every 13th a tab and a control byte. The checks run in that order, so 77, a multiple of both
    // 7 and 11, takes the Cyrillic form.
    std::string name = i % 7 == 0    ? fmt::format("data/файл {}.bin", i)
                       : i % 11 == 0 ? fmt::format("data/q\"uote\\{}", i)
                       : i % 13 == 0 ? fmt::format("data/tab\t{}\x01", i)
                                     : fmt::format("data/dir{:02}/file{:05}.bin", i % 40, i);
    state.files.push_back(name);
    // Each hash is zero-padded to 64 hex digits and differs from index to index.
    state.file_hashes[name] = fmt::format("{:064x}", i * 2654435761u);
  }
  return state;
}

// The record as a document built field by field, fileHashes in byte order
// of its keys, for nlohmann's own writer to give the expected bytes.
nlohmann::ordered_json field_by_field(const InstalledState& state) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["version"] = state.version;
  value["packageSha256"] = state.package_sha256;
  value["entryPoint"] = state.entry_point;
  value["launchArgs"] = state.launch_args;
  value["installDir"] = state.install_dir;
  value["updatedAtUtc"] = state.updated_at_utc;
  value["files"] = state.files;
  value["launchSessionUrl"] = state.launch_session_url;
  value["securityEventUrl"] = state.security_event_url;
  // Copying into std::map sorts the unordered hashes by key bytes, and ordered_json then keeps
  // that insertion order.
  std::map<std::string, std::string> sorted(state.file_hashes.begin(), state.file_hashes.end());
  value["fileHashes"] = nlohmann::ordered_json::object();
  for (const auto& [file, hash] : sorted) value["fileHashes"][file] = hash;
  return value;
}

TEST(SaveInstalledState, WritesALargeRecordAsTheFieldByFieldDocumentAndReadsItBack) {
  IsolatedDataHome home;
  auto path = *installed_state_path();
  const InstalledState state = large_state(3000);
  const nlohmann::ordered_json expected = field_by_field(state);
  ASSERT_TRUE(save_installed_state(path, state).ok());
  const std::string file = read_file(path);
  // The saved file must equal nlohmann's dump(2) byte for byte, and the compact form must equal
  // dump(), so tabs, control bytes and quotes are escaped the way nlohmann's writer does it.
  EXPECT_EQ(file, expected.dump(2));
  EXPECT_EQ(installed_state_to_json(state), expected.dump());

  auto loaded = load_installed_state();
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ((*loaded)->files, state.files);
  EXPECT_EQ((*loaded)->file_hashes, state.file_hashes);
  // Saving the loaded record gives the same bytes again, so the writer sorts fileHashes itself
  // rather than following the order of the unordered map.
  ASSERT_TRUE(save_installed_state(path, **loaded).ok());
  EXPECT_EQ(read_file(path), file);
}

TEST(InstalledStateToJson, IsOneCompactLineInDeclaredOrder) {
  InstalledState state = sample_state();
  // A quote and a backslash in an argument come out escaped in the compact line.
  state.launch_args = {"a\"b\\c"};
  EXPECT_EQ(installed_state_to_json(state),
            R"({"version":"1.2.0","packageSha256":"AB12","entryPoint":"client/game.swf","launchArgs":["a\"b\\c"],)"
            R"("installDir":"D:\\Games\\Quenwick","updatedAtUtc":"1718000000","files":["client/game.swf"],)"
            R"("launchSessionUrl":"https://launch.example/session","securityEventUrl":"",)"
            R"("fileHashes":{"client/game.swf":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}})");
}

}  // namespace
}  // namespace qw::state
