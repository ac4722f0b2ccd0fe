/*
 * Checks the manifest record reader on its two roads. read_launcher_manifest_text reads JSON text
 * directly and reports failures with a line and column. launcher_manifest_from_value reads an
 * already parsed nlohmann value and gives the same reason without a position. The cases cover
 * defaults for missing optional keys, the object and array forms of records, exact error messages,
 * which wrong key each road meets first, repeated keys and trailing text. They also cover writing
 * records back with launcher_manifest_json in declaration order, so that the written text reads
 * back into an equal record.
 */
#include "manifest/records.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "json/json_reader.hpp"

namespace qw::manifest {
namespace {

// The four required keys, then whatever a case adds.
std::string manifest_with(std::string_view members) {
  // The prefix is 70 characters long. The closing brace of manifest_with("") is at column 71, and
  // an added member starts at column 72, after the comma.
  std::string text = R"({"version":"1.0","packageUrl":"u","packageSha256":"s","entryPoint":"e")";
  if (!members.empty()) text += "," + std::string(members);
  return text + "}";
}

// " at line <l> column <c>" (both from 1) of the last character of the last
// occurrence of the piece in the text.
std::string position_at_end_of(std::string_view text, std::string_view piece) {
  // rfind takes the last occurrence, because the reader often stops at a closing brace near the
  // end.
  auto found = text.rfind(piece);
  // An empty piece would be found at the end of the text and push last past it, so it counts as a
  // mistake in the test.
  if (found == std::string_view::npos || piece.empty()) {
    ADD_FAILURE() << "no " << piece << " in " << text;
    return {};
  }
  // Traced on "ab\ncd" with the piece "cd": found is 3 and last is 4. The newline before last is
  // at 2 and it is the only one, so line is 2 and column is 4 - 2 = 2.
  auto last = found + piece.size() - 1;
  auto line_start = text.rfind('\n', last);
  auto line = std::count(text.begin(), text.begin() + last, '\n') + 1;
  auto column = line_start == std::string_view::npos ? last + 1 : last - line_start;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<LauncherManifest> from_text(std::string_view text) { return read_launcher_manifest_text(text); }

Result<LauncherManifest> from_value(std::string_view text) {
  // nlohmann::json::parse throws on bad JSON, so every case given to from_value must be valid JSON
  // text.
  return launcher_manifest_from_value(nlohmann::json::parse(text));
}

TEST(ManifestReading, FillsTheDefaultsOfAMinimalManifest) {
  // from_text and from_value share one signature, so both roads run over each case from a single
  // list.
  for (auto read : {from_text, from_value}) {
    auto manifest = read(manifest_with(""));
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_EQ(manifest->version, "1.0");
    EXPECT_EQ(manifest->package_url, "u");
    EXPECT_EQ(manifest->package_sha256, "s");
    EXPECT_EQ(manifest->entry_point, "e");
    EXPECT_EQ(manifest->package_size, 0u);
    EXPECT_TRUE(manifest->launch_args.empty());
    EXPECT_TRUE(manifest->packages.empty());
    EXPECT_TRUE(manifest->patches.empty());
    EXPECT_TRUE(manifest->news.empty());
    EXPECT_FALSE(manifest->launcher_update.has_value());
    EXPECT_EQ(manifest->manifest_signature, "");
    // Concatenating the four optional strings checks in one comparison that each of them defaults
    // to empty.
    EXPECT_EQ(manifest->release_notes + manifest->min_launcher_version + manifest->launch_session_url +
                  manifest->security_event_url,
              "");
  }
}

TEST(ManifestReading, ReadsEveryRecordAndItsNulls) {
  // The u64 maximum, nulls and both record forms: a null fileManifest, file entries and patches
  // given as arrays, an empty news item, and an unknown "channel" member with nested content that
  // is skipped.
  const std::string text = manifest_with(R"(
    "manifestSignature": "sig", "packageSize": 18446744073709551615, "launchArgs": ["{gameDir}", "-x"],
    "packages": {"linux": {"packageUrl": "pu", "packageSha256": "ps", "entryPoint": "pe", "fileManifest": null},
                 "linux-x86_64": {"packageUrl": "", "packageSha256": "", "entryPoint": "bin/c", "packageSize": 7,
                   "fileManifest": {"baseUrl": "https://b/", "files": [{"path": "a", "sha256": "h", "size": 3},
                                                                    ["b", "h2", 4, "https://f/b"]]}}},
    "patches": [{"fromVersion": "0.9", "patchUrl": "pp", "patchSha256": "ph", "patchSize": 5}, ["0.8", "pp8", "ph8"]],
    "launcherUpdate": {"version": "2.0", "downloadUrl": "d", "sha256": "h", "size": 9, "required": true},
    "releaseNotes": "notes", "minLauncherVersion": "0.1", "launchSessionUrl": "ls", "securityEventUrl": "se",
    "news": [{"date": "d", "title": "t"}, {}], "channel": {"nested": [1, {"x": null}]})");
  for (auto read : {from_text, from_value}) {
    auto manifest = read(text);
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_EQ(manifest->manifest_signature, "sig");
    EXPECT_EQ(manifest->package_size, 18446744073709551615u);
    EXPECT_EQ(manifest->launch_args, (std::vector<std::string>{"{gameDir}", "-x"}));
    ASSERT_EQ(manifest->packages.size(), 2u);
    EXPECT_FALSE(manifest->packages.at("linux").file_manifest.has_value());
    const LauncherPackage& full = manifest->packages.at("linux-x86_64");
    EXPECT_EQ(full.package_size, 7u);
    ASSERT_TRUE(full.file_manifest.has_value());
    EXPECT_EQ(full.file_manifest->base_url, "https://b/");
    // An array file entry lists path, sha256, size and url in that order. A missing size and url
    // default to 0 and "".
    EXPECT_EQ(full.file_manifest->files, (std::vector<FileEntry>{{"a", "h", 3, ""}, {"b", "h2", 4, "https://f/b"}}));
    // A three-element patch array leaves patchSize at 0.
    EXPECT_EQ(manifest->patches, (std::vector<LauncherPatch>{{"0.9", "pp", "ph", 5}, {"0.8", "pp8", "ph8", 0}}));
    EXPECT_EQ(manifest->launcher_update, (LauncherUpdate{"2.0", "d", "h", 9, true}));
    // The empty news object gives an item of empty strings.
    EXPECT_EQ(manifest->news, (std::vector<NewsItem>{{"d", "t", ""}, {"", "", ""}}));
    EXPECT_EQ(manifest->security_event_url, "se");
  }
}

TEST(ManifestReading, GivesTheSameMessageOnBothRoadsAndAPositionOnlyOnText) {
  struct Case {
    std::string text;
    const char* message;
    const char* ends_at;  // the text road's position: the last character of the last such piece
  };
  // A missing field is reported at the closing brace of the object that lacks it, hence "}" or the
  // "{}" of an empty object. A six-element launcherUpdate array is refused at the comma after its
  // fifth element, hence "true,". A packages array is reported at its opening bracket.
  const Case cases[] = {
      {"{\"packageUrl\":\"u\",\"packageSha256\":\"s\",\"entryPoint\":\"e\"\n}", "missing field `version`", R"(})"},
      {R"({"version":"1","packageUrl":"u","packageSha256":"s","packages":{"linux":{"packageUrl":"u","packageSha256":"s","entryPoint":"e"}}})",
       "missing field `entryPoint`", R"(})"},
      {R"({"Version":"1","packageUrl":"u","packageSha256":"s","entryPoint":"e"})", "missing field `version`", R"(})"},
      {manifest_with(R"("launcherUpdate":{})"), "missing field `version`", R"({})"},
      {manifest_with(R"("releaseNotes":null)"), "invalid type: null, expected a string", R"(null)"},
      {manifest_with(R"("packageSize":-1)"), "invalid value: integer `-1`, expected u64", R"(-1)"},
      {manifest_with(R"("packageSize":1.5)"), "invalid type: floating point `1.5`, expected u64", R"(1.5)"},
      {manifest_with(R"("packageSize":1e3)"), "invalid type: floating point `1000.0`, expected u64", R"(1e3)"},
      {manifest_with(R"("packageSize":18446744073709551616)"),
       "invalid type: floating point `1.8446744073709552e+19`, expected u64", R"(18446744073709551616)"},
      {manifest_with(R"("packageSize":"100")"), "invalid type: string \"100\", expected u64", R"("100")"},
      {manifest_with(R"("launchArgs":["a",null])"), "invalid type: null, expected a string", R"(null)"},
      {manifest_with(R"("launchArgs":"a")"), "invalid type: string \"a\", expected a sequence", R"("a")"},
      {manifest_with(R"("packages":{"linux":null})"), "invalid type: null, expected struct LauncherPackage", R"(null)"},
      {manifest_with(R"("packages":[])"), "invalid type: sequence, expected a map", R"([)"},
      {manifest_with(R"("patches":[["0.9","u"]])"), "invalid length 2, expected struct LauncherPatch with 4 elements",
       R"(["0.9","u"])"},
      {manifest_with(R"("launcherUpdate":["2","d","h",1,true,5])"),
       "invalid length 6, expected struct LauncherUpdate with 5 elements", R"(true,)"},
      {manifest_with(R"("launcherUpdate":{"version":"2","downloadUrl":"d","sha256":"h","required":"yes"})"),
       "invalid type: string \"yes\", expected a boolean", R"("yes")"},
      {manifest_with(R"("news":[null])"), "invalid type: null, expected struct NewsItem", R"(null)"},
      {manifest_with(R"("news":[{"title":7}])"), "invalid type: integer `7`, expected a string", R"(7)"},
      {manifest_with(
           R"("packages":{"linux":{"packageUrl":"u","packageSha256":"s","entryPoint":"e","fileManifest":{"files":[{"path":"a"}]}}})"),
       "missing field `sha256`", R"({"path":"a"})"},
      {manifest_with(
           R"("packages":{"linux":{"packageUrl":"u","packageSha256":"s","entryPoint":"e","fileManifest":{"baseUrl":null}}})"),
       "invalid type: null, expected a string", R"(null)"},
      {R"(["sig","1.0","u","s"])", "invalid length 5, expected struct LauncherManifest with 15 elements", R"(])"},
      {R"("manifest")", "invalid type: string \"manifest\", expected struct LauncherManifest", R"("manifest")"},
      {"null", "invalid type: null, expected struct LauncherManifest", R"(null)"},
  };
  for (const auto& c : cases) {
    auto text = from_text(c.text);
    ASSERT_FALSE(text.ok()) << c.text;
    // The text road's message is the value road's message followed by the position. The value road
    // must give the bare message.
    EXPECT_EQ(text.error(), std::string(c.message) + position_at_end_of(c.text, c.ends_at)) << c.text;
    auto value = from_value(c.text);
    ASSERT_FALSE(value.ok()) << c.text;
    EXPECT_EQ(value.error(), c.message) << c.text;
  }
}

TEST(ManifestReading, ReportsTheFirstWrongKeyEachRoadMeets) {
  // Document order on the text road, byte order of the keys on the value road.
  const std::string text = R"({"version":null,"packageUrl":5,"packageSha256":"s","entryPoint":"e"})";
  // The text road meets "version" first, with null ending at column 15. The value road visits keys
  // in byte order, where "packageUrl" comes before "version", so it reports the integer 5 instead.
  EXPECT_EQ(from_text(text).error(), "invalid type: null, expected a string at line 1 column 15");
  EXPECT_EQ(from_value(text).error(), "invalid type: integer `5`, expected a string");
}

TEST(ManifestReading, RejectsARepeatedRecordKeyOnlyOnTheTextRoad) {
  auto repeated = from_text(manifest_with("\n\"version\":\"2.0\""));
  ASSERT_FALSE(repeated.ok());
  EXPECT_EQ(repeated.error(), "duplicate field `version` at line 2 column 9");

  auto signature_twice = from_text(manifest_with(R"("manifestSignature":"a","manifestSignature":"b")"));
  ASSERT_FALSE(signature_twice.ok());
  // After the 70-character prefix come a comma at 71, the first member in columns 72 to 94 and a
  // comma at 95. The second key spans columns 96 to 114.
  EXPECT_EQ(signature_twice.error(), "duplicate field `manifestSignature` at line 1 column 114");

  const std::string package = R"({"packageUrl":"PU","packageSha256":"s","entryPoint":"e"})";
  // A repeated platform key is a map entry, not a record field, so it is accepted and the later
  // entry wins. substr(0, 15) ends just after the opening quote of packageUrl's value, so
  // inserting "2" turns the URL into "2PU".
  auto platform_twice = from_text(manifest_with(R"("packages":{"linux":)" + package + R"(,"linux":)" +
                                                package.substr(0, 15) + "2" + package.substr(15) + "}"));
  ASSERT_TRUE(platform_twice.ok()) << platform_twice.error();
  EXPECT_EQ(platform_twice->packages.at("linux").package_url, "2PU");
}

TEST(ManifestReading, AllowsOnlyWhiteSpaceAfterTheManifest) {
  // The object ends at column 71, and after a blank the stray "{" at column 73 is where the reader
  // reports trailing characters. Trailing blanks, CR and LF are accepted.
  EXPECT_EQ(from_text(manifest_with("") + " {}").error(), "trailing characters at line 1 column 73");
  EXPECT_TRUE(from_text(manifest_with("") + " \r\n\t\n").ok());
}

TEST(ManifestReading, ReadsItsOwnAnswerBackIntoAnEqualRecord) {
  auto manifest = from_text(manifest_with(R"(
    "manifestSignature": "sig", "packageSize": 18446744073709551615, "launchArgs": ["a\nb \"q\""],
    "packages": {"linux": {"packageUrl": "pu", "packageSha256": "ps", "entryPoint": "pe",
                   "fileManifest": {"files": [{"path": "a", "sha256": "h"}]}}, "default": ["u", "s", 1, "e"]},
    "patches": [["0.9", "pp", "ph"]], "launcherUpdate": ["2.0", "d", "h"],
    "releaseNotes": "Обновление", "news": [{"text": "t"}])"));
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  // launcher_manifest_json writes every field with manifestSignature first, and the value road
  // then reads that text back.
  const std::string answer = json::to_compact_text(launcher_manifest_json(*manifest));
  EXPECT_EQ(answer.find("{\"manifestSignature\":\"sig\",\"version\":\"1.0\""), 0u);
  // Non-ASCII text stays raw, while quotes and control characters inside strings are escaped, so
  // the written answer parses again.
  EXPECT_NE(answer.find("\"releaseNotes\":\"Обновление\""), std::string::npos);
  EXPECT_NE(answer.find(R"("launchArgs":["a\nb \"q\""])"), std::string::npos);

  auto again = from_value(answer);
  ASSERT_TRUE(again.ok()) << again.error();
  // The record read back must equal the first one, including the array-form "default" package, the
  // short patch and update arrays and the news item.
  EXPECT_EQ(*again, *manifest);
}

TEST(ManifestWriting, WritesEveryKeyInDeclarationOrderWithDefaults) {
  auto manifest = from_text(
      manifest_with(R"("packages":{"x":{"packageUrl":"u","packageSha256":"s","entryPoint":"e"}},"channel":1)"));
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  // The unknown "channel" is not written back. Each declared key appears with its default,
  // including null for an absent fileManifest and launcherUpdate.
  EXPECT_EQ(json::to_compact_text(launcher_manifest_json(*manifest)),
            R"({"manifestSignature":"","version":"1.0","packageUrl":"u","packageSha256":"s","packageSize":0,)"
            R"("entryPoint":"e","launchArgs":[],"packages":{"x":{"packageUrl":"u","packageSha256":"s",)"
            R"("packageSize":0,"entryPoint":"e","launchArgs":[],"fileManifest":null}},"patches":[],)"
            R"("launcherUpdate":null,"releaseNotes":"","minLauncherVersion":"","launchSessionUrl":"",)"
            R"("securityEventUrl":"","news":[]})");
  EXPECT_EQ(json::to_compact_text(launcher_update_json(LauncherUpdate{"2", "d", "h", 3, true})),
            R"({"version":"2","downloadUrl":"d","sha256":"h","size":3,"required":true})");
}

TEST(ManifestWriting, WritesAFileManifestInDeclarationOrderFromEitherForm) {
  // The object form with its keys shuffled and the array form give one record, written back
  // as baseUrl then files, each entry as path, sha256, size, url.
  const std::string object_form =
      R"({"files":[{"url":"x","size":5,"sha256":"h","path":"bin/a"},{"sha256":"d","path":"c"}],"baseUrl":"b/"})";
  const std::string array_form = R"(["b/",[["bin/a","h",5,"x"],["c","d"]]])";
  const std::string written = R"({"baseUrl":"b/","files":[{"path":"bin/a","sha256":"h","size":5,"url":"x"},)"
                              R"({"path":"c","sha256":"d","size":0,"url":""}]})";
  for (const std::string& form : {object_form, array_form}) {
    const std::string package = R"("packages":{"p":{"packageUrl":"u","packageSha256":"s","entryPoint":"e",)"
                                R"("fileManifest":)" +
                                form + "}}";
    for (bool text_road : {true, false}) {
      // Each form is read on both roads, four readings in all, and each must write back the same
      // file manifest.
      auto manifest = text_road ? from_text(manifest_with(package)) : from_value(manifest_with(package));
      ASSERT_TRUE(manifest.ok()) << form << ": " << manifest.error();
      auto answer = launcher_manifest_json(*manifest);
      EXPECT_EQ(json::to_compact_text(answer["packages"]["p"]["fileManifest"]), written) << form;
    }
  }
  // A six-element array package whose fileManifest is [] gives a present but empty FileManifest,
  // not an absent one.
  auto empty = from_text(manifest_with(R"("packages":{"p":["u","s",0,"e",[],[]]})"));
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->packages.at("p").file_manifest, FileManifest{});
}

TEST(ManifestValues, GiveTheReaderReasonWithoutAPosition) {
  // An integer as the first element of the array form fails because a string is expected there.
  // Value-road messages carry no position.
  EXPECT_EQ(from_value("[1]").error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(launcher_update_from_value(nlohmann::json(nullptr)).error(),
            "invalid type: null, expected struct LauncherUpdate");
  EXPECT_EQ(launcher_update_from_value(nlohmann::json("x")).error(),
            "invalid type: string \"x\", expected struct LauncherUpdate");
  // A single update record can be read on its own. size and required default to 0 and false.
  auto update = launcher_update_from_value(nlohmann::json::parse(R"({"version":"2","downloadUrl":"d","sha256":"h"})"));
  ASSERT_TRUE(update.ok()) << update.error();
  EXPECT_EQ(*update, (LauncherUpdate{"2", "d", "h", 0, false}));
}

}  // namespace
}  // namespace qw::manifest
