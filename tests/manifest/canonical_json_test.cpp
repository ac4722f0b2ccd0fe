/*
 * Checks the canonical JSON writer against fixed expected bytes and against itself. Each document
 * is taken two ways: it is parsed into a value and written with canonical_json, and the same text
 * is given to canonical_json_of_text, which reads and writes in one pass. canonical_of requires
 * both ways to agree before it returns the text built from the value. The cases cover key order by
 * UTF-8 bytes, number forms, the escape table and repeated keys. They also cover leaving out a
 * named top-level member while keeping its last string, reader failures, and a record read inside
 * the same pass matching a separate reading.
 */
#include "manifest/canonical_json.hpp"

#include <cfloat>
#include <cmath>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "json/json_reader.hpp"
#include "manifest/records.hpp"

namespace qw::manifest {
namespace {

// Both ways to the canonical text, which must agree: from the parsed value,
// and straight from the document's text.
std::string canonical_of(std::string_view document) {
  // A parse failure comes back as text, so the caller's equality check fails and shows the
  // reader's message instead of stopping the test.
  auto value = json::parse_json_text(document);
  if (!value) return "parse error: " + value.error();
  // canonical_json can fail on its own, as RefusesWhatNoJsonTextHolds shows. Its error is folded
  // into the returned string in the same way.
  auto text = canonical_json(*value);
  std::string from_value = text ? *text : "canonical error: " + text.error();
  auto reading = canonical_json_of_text(document, "");
  // The one-pass reading must accept every text that the value parser accepts here. The document
  // is streamed so that a failure names its case.
  EXPECT_TRUE(reading.ok()) << document;
  if (reading) {
    // reading->written reports whether writing succeeded, apart from whether reading did. An error
    // there is turned into the same "canonical error: " form so that both ways compare as plain
    // strings.
    EXPECT_EQ(reading->written.ok() ? reading->text : "canonical error: " + reading->written.error(), from_value)
        << document;
  }
  // Only the text built from the value is returned. Any disagreement with the one-pass text has
  // already been recorded as a failure above.
  return from_value;
}

TEST(CanonicalJson, WritesTheWorkedExamplesByteForByte) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({ "b": 1, "a": [true, null] })", R"({"a":[true,null],"b":1})"},
      {R"({"n": [1, 1.0, 1e2, -0, -7, 0.000001]})", R"({"n":[1,1.0,100.0,-0.0,-7,1e-6]})"},
      {R"({"s": "caf\u00e9 \/ tab\tend"})", "{\"s\":\"caf\xc3\xa9 / tab\\tend\"}"},
      {R"({"Z": 0, "a": 0, "B": {"y": [], "x": {}}})", R"({"B":{"x":{},"y":[]},"Z":0,"a":0})"},
      {R"({"big": 18446744073709551616})", R"({"big":1.8446744073709552e+19})"},
      {"[]", "[]"},
      {"{}", "{}"},
      {R"("")", R"("")"},
  };
  for (const auto& [document, canonical] : cases) EXPECT_EQ(canonical_of(document), canonical) << document;
}

// Integer texts stay integers from the i64 minimum up to the u64 maximum, and one below the i64
// minimum becomes a double. In these cases doubles always carry a fraction or an exponent, so 1E+2
// gives 100.0 and -0 gives -0.0. Plain decimals run from 1e-5 up to 1e15, which gives
// 1000000000000000.0. Outside that range the exponent form is used, with "+" on positive exponents
// (1e+16) and no sign on negative ones (1e-6).
TEST(CanonicalJson, WritesNumbersByTheFormTheReaderGaveThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0"},
      {"9007199254740993", "9007199254740993"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"-0", "-0.0"},
      {"0.0", "0.0"},
      {"-0.0", "-0.0"},
      {"1E+2", "100.0"},
      {"12.5", "12.5"},
      {"123.456", "123.456"},
      {"-1.5", "-1.5"},
      {"0.1", "0.1"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e+16"},
      {"1.2345e16", "1.2345e+16"},
      {"123456789012345.6", "123456789012345.6"},
      {"1e-5", "0.00001"},
      {"0.000012", "0.000012"},
      {"1e-6", "1e-6"},
      {"1.5e-6", "1.5e-6"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"0.30000000000000004", "0.30000000000000004"},
  };
  for (const auto& [document, canonical] : cases) EXPECT_EQ(canonical_of(document), canonical) << document;
  // The largest finite double and the smallest denormal, 2^-1074, go straight to
  // canonical_double_text with no reader in between.
  EXPECT_EQ(canonical_double_text(DBL_MAX), "1.7976931348623157e+308");
  EXPECT_EQ(canonical_double_text(std::ldexp(1.0, -1074)), "5e-324");
}

TEST(CanonicalJson, SortsKeysByTheirUtf8Bytes) {
  // "packages" after "packageUrl", upper case before lower case, and a
  // character above U+FFFF after U+FFFF (UTF-16 order would put it first).
  EXPECT_EQ(canonical_of(R"({"packages": 1, "packageUrl": 2, "a": 3, "B": 4})"),
            R"({"B":4,"a":3,"packageUrl":2,"packages":1})");
  // Keys are compared after their escapes are decoded. U+E000, U+FFFF and the surrogate pair
  // encode to UTF-8 starting with the bytes ee, ef and f0, which fixes their order. "a" sorts
  // before "ab" because it is a prefix of it.
  EXPECT_EQ(canonical_of(R"({"\ud83d\ude00": 1, "\uffff": 2, "\ue000": 3, "ab": 4, "a": 5})"),
            "{\"a\":5,\"ab\":4,\"\xee\x80\x80\":3,\"\xef\xbf\xbf\":2,\"\xf0\x9f\x98\x80\":1}");
}

// The keys go in in reverse order and come out in byte order. "launchSessionUrl" comes before
// "launcherUpdate" because 'S' (0x53) is below 'e' (0x65). In the same way "packageSha256",
// "packageSize", "packageUrl" and "packages" follow 'S' < 'U' < 's'.
TEST(CanonicalJson, LeavesAManifestsKeysInTheDocumentedOrder) {
  EXPECT_EQ(canonical_of(R"({"version":0,"securityEventUrl":0,"releaseNotes":0,"patches":0,"packages":0,
      "packageUrl":0,"packageSize":0,"packageSha256":0,"news":0,"minLauncherVersion":0,"launcherUpdate":0,
      "launchSessionUrl":0,"launchArgs":0,"entryPoint":0})"),
            R"({"entryPoint":0,"launchArgs":0,"launchSessionUrl":0,"launcherUpdate":0,"minLauncherVersion":0,)"
            R"("news":0,"packageSha256":0,"packageSize":0,"packageUrl":0,"packages":0,"patches":0,)"
            R"("releaseNotes":0,"securityEventUrl":0,"version":0})");
}

TEST(CanonicalJson, EscapesByItsOwnTable) {
  EXPECT_EQ(canonical_of(R"(["\" \\ \b \t \n \f \r", "\u0000\u000b\u001f", "\u007f\u2028\u2029/", "кириллица"])"),
            "[\"\\\" \\\\ \\b \\t \\n \\f \\r\",\"\\u0000\\u000b\\u001f\",\"\x7f\xe2\x80\xa8\xe2\x80\xa9/\","
            "\"\xd0\xba\xd0\xb8\xd1\x80\xd0\xb8\xd0\xbb\xd0\xbb\xd0\xb8\xd1\x86\xd0\xb0\"]");
}

TEST(CanonicalJson, IgnoresOrderWhitespaceAndEscapesOfTheDocument) {
  const char* plain = "{\"a\":{\"x\":\"caf\xc3\xa9/\",\"y\":[1,2.5]},\"b\":null}";
  const char* rewritten = " {\r\n\t\"b\" : null ,\n \"\\u0061\": { \"y\": [ 1 , 2.5 ], \"x\": \"caf\\u00E9\\/\" } }\n";
  EXPECT_EQ(canonical_of(rewritten), canonical_of(plain));
  EXPECT_EQ(canonical_of(plain), plain);
}

// The reader keeps the later member of a repeated key, so the canonical text
// must too, whether the repeat follows at once or after other keys, at the
// top level or inside.
TEST(CanonicalJson, KeepsOnlyTheLaterValueOfARepeatedKey) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a": 1, "b": 2, "a": [3]})", R"({"a":[3],"b":2})"},      {R"({"a": 1, "a": 2})", R"({"a":2})"},
      {R"({"a": 1, "a": 2, "a": 3, "b": 4})", R"({"a":3,"b":4})"},  {R"({"z": {"a": 1, "a": 2}})", R"({"z":{"a":2}})"},
      {R"({"z": [{"k": "x", "k": "y"}]})", R"({"z":[{"k":"y"}]})"},
  };
  for (const auto& [document, canonical] : cases) EXPECT_EQ(canonical_of(document), canonical) << document;
}

// NaN and infinity have no JSON number form, a lone 0xff byte is not UTF-8, and a binary value has
// no JSON type. Each is built directly as a value because the reader would never produce it.
TEST(CanonicalJson, RefusesWhatNoJsonTextHolds) {
  EXPECT_FALSE(canonical_json(nlohmann::json(std::nan(""))).ok());
  EXPECT_FALSE(canonical_json(nlohmann::json(HUGE_VAL)).ok());
  EXPECT_FALSE(canonical_json(nlohmann::json::array({std::string("\xff")})).ok());
  EXPECT_FALSE(canonical_json(nlohmann::json::binary({1, 2})).ok());
}

// Only the top-level "s" is dropped, and its last value is reported in omitted_text when that
// value is a string. With "one" then "two" the result is "two". With "one" then null it is
// nullopt, because the later null replaces the string. An object value also gives nullopt. A
// nested "s" and the elements of an array stay in the text, and an array document reports
// is_object false.
TEST(CanonicalJsonOfText, LeavesOutTheNamedTopLevelMemberAndKeepsItsLastString) {
  struct Case {
    const char* document;
    bool is_object;
    std::optional<std::string> omitted;
    const char* canonical;
  };
  const Case cases[] = {
      {R"({"s": "sig", "b": 1, "a": {"s": 2}})", true, "sig", R"({"a":{"s":2},"b":1})"},
      {R"({"s": "one", "a": 1, "s": "two"})", true, "two", R"({"a":1})"},
      {R"({"s": "one", "a": 1, "s": null})", true, std::nullopt, R"({"a":1})"},
      {R"({"s": {"x": [1]}, "a": 1})", true, std::nullopt, R"({"a":1})"},
      {R"({"a": {"s": "inner"}})", true, std::nullopt, R"({"a":{"s":"inner"}})"},
      {R"({"b": 1, "a": 2, "b": 3, "a": 4, "c": 5})", true, std::nullopt, R"({"a":4,"b":3,"c":5})"},
      {R"({"s": "only"})", true, "only", "{}"},
      {R"(["s", {"s": "x"}])", false, std::nullopt, R"(["s",{"s":"x"}])"},
  };
  for (const auto& c : cases) {
    auto reading = canonical_json_of_text(c.document, "s");
    // ASSERT ends the loop at the first unreadable case, because the reading-> accesses below
    // would otherwise dereference a failure.
    ASSERT_TRUE(reading.ok()) << c.document;
    EXPECT_EQ(reading->is_object, c.is_object) << c.document;
    EXPECT_EQ(reading->omitted_text, c.omitted) << c.document;
    EXPECT_EQ(reading->text, c.canonical) << c.document;
  }
}

TEST(CanonicalJsonOfText, FailsWithTheReadersOwnMessage) {
  // 128 nested arrays, a depth the reader rejects. The expected error is taken from the reader
  // itself and is not written out here.
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  // The cases are a second value after the first, bytes before the opening brace, a missing value,
  // an empty text, a lone high surrogate escape and the deep nesting.
  const std::string cases[] = {"{\"a\": 1} {}", "\xef\xbb\xbf{}", "{\"a\": }", "", "{\"a\": \"\\ud800\"}", too_deep};
  for (const auto& document : cases) {
    auto parsed = json::parse_json_text(document);
    ASSERT_FALSE(parsed.ok()) << document;
    auto reading = canonical_json_of_text(document, "a");
    ASSERT_FALSE(reading.ok()) << document;
    // The one-pass reader must fail with exactly the value reader's message and never with a
    // message of its own.
    EXPECT_EQ(reading.error(), parsed.error()) << document;
  }
}

// One pass over the text for the canonical text and a record read from it
// gives what the two readings give each on their own: the same failure of the
// text, the same canonical text, and the same record or record failure with
// its position, whatever the record reader met first.
TEST(CanonicalJsonOfText, ReadsARecordInTheSamePassAsEachReadingAlone) {
  const std::string file = R"({"path": "a/b.bin", "sha256": "00", "size": 3})";
  const std::string package = R"({"packageUrl": "u", "packageSha256": "p", "entryPoint": "e", "fileManifest": )"
                              R"({"baseUrl": "b", "files": [)" +
                              file + "," + file + "]}}";
  // head holds the signature and the four required keys but no closing brace. Each case appends
  // its own members and the final "}".
  const std::string head = R"({"manifestSignature": "sig", "version": "1", "packageUrl": "u", "packageSha256": "p", )"
                           R"("entryPoint": "e", )";
  const std::string cases[] = {
      // readable records: keys in and out of order, the largest member first, last and between
      head + R"("packages": {"windows": )" + package + R"(, "default": )" + package + "}}",
      R"({"packages": {"default": )" + package +
          R"(}, "entryPoint": "e", "version": "1", "packageUrl": "u", )"
          R"("packageSha256": "p", "manifestSignature": "sig"})",
      head + R"("news": [{"title": "t", "date": "d"}], "channel": {"z": [1, 2.50, -0, "\u0041"], "a": null}})",
      head + R"("patches": [["1.0", "p", "s", 7]], "launcherUpdate": null, "releaseNotes": "caf\u00e9 \/"})",
      head + R"("packages": {"x": )" + package + R"(, "x": )" + package + "}}",
      // keys whose canonical form escapes them, sorted by their own bytes
      head + R"("a\u0001": 1, "a": 2, "a\"": 3, "\\": 4})",
      // record failures of a readable text, each where the reader alone reports it
      R"({"manifestSignature": "sig", "packageUrl": "u", "packageSha256": "p", "entryPoint": "e"})",
      head + R"("version": "2"})",
      head + R"("packageSize": -1, "later": [1, {"deep": [true]}]})",
      head + R"("releaseNotes": null})",
      head + R"("launchArgs": {"not": "a list"}, "after": 1})",
      head + R"("patches": [["1.0"]]})",
      head + R"("packages": {"default": ["u", "p", 0, "e", [], null, "extra"]}})",
      head + R"("manifestSignature": "later"})",
      R"(["sig", "1"])",
      // texts that are no JSON: their failure wins over a record failure met before it
      head + R"("packageSize": "big", "x": })",
      head + R"("version": 2})" + " {}",
      R"({"version": 1, "news": [)",
      head + R"("packages": {"default": {"packageUrl": 1, "x": "\ud800"}}})",
  };
  for (const auto& document : cases) {
    SCOPED_TRACE(document);
    // The callback fills record while the canonical pass walks the text. A fresh record for each
    // case keeps an earlier case out of the comparison.
    LauncherManifest record;
    // The callback receives the same json::Source that the canonical writer reads, so the record
    // is read in the same pass. Its Result ends up in reading->record.
    auto reading = canonical_json_of_text(document, "manifestSignature",
                                          [&](json::Source& source) { return read_launcher_manifest(source, record); });
    auto alone = canonical_json_of_text(document, "manifestSignature");
    auto parsed = json::parse_json_text(document);
    // Whether the text is JSON depends on the text alone. A record failure from the callback must
    // not change reading.ok().
    ASSERT_EQ(reading.ok(), parsed.ok());
    ASSERT_EQ(alone.ok(), parsed.ok());
    // For texts that are not JSON, the reader's failure wins even where the record reader met a
    // fault first, as in the "packageSize": "big" case.
    if (!parsed.ok()) {
      EXPECT_EQ(reading.error(), parsed.error());
      continue;
    }
    EXPECT_EQ(reading->text, alone->text);
    EXPECT_EQ(reading->omitted_text, alone->omitted_text);
    EXPECT_EQ(reading->is_object, alone->is_object);
    // Erasing the signature from the parsed value and writing the rest gives an independent
    // expected text. Only object documents have a member to remove, so the array case skips this
    // check.
    if (parsed->is_object()) {
      parsed->erase("manifestSignature");
      EXPECT_EQ(reading->text, *canonical_json(*parsed));
    }
    auto read_alone = read_launcher_manifest_text(document);
    // On a mismatch the streamed message is the error of whichever side actually failed.
    ASSERT_EQ(reading->record.ok(), read_alone.ok())
        << (read_alone.ok() ? reading->record.error() : read_alone.error());
    if (read_alone.ok()) {
      EXPECT_EQ(record, *read_alone);
    } else {
      // Record messages carry a line and column, so the shared pass must stop where the record
      // reader stops when it runs alone.
      EXPECT_EQ(reading->record.error(), read_alone.error());
    }
  }
}

}  // namespace
}  // namespace qw::manifest
