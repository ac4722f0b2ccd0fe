/*
 * Tests schema-driven record reading and writing. A RecordSchema binds JSON keys to members
 * through typed field descriptors, and nested records are reached through schema functions.
 * read_document fills a record from a token source in one of two ways. text_source reads raw text
 * and adds positions and duplicate-key checks; value_source walks a parsed nlohmann value. Both
 * ways must give the same records and the same messages. write_record emits every field in
 * declaration order.
 */
#include "json/json_record.hpp"

#include <gtest/gtest.h>

namespace qw::json {
namespace {

// name is required; size falls back to 0 when absent.
struct Part {
  std::string name;
  std::uint64_t size = 0;
};

struct Box {
  std::string label;
  std::uint64_t weight = 0;
  bool fragile = false;
  std::vector<std::string> tags;
  std::vector<Part> parts;
  std::optional<Part> spare;
  std::unordered_map<std::string, std::string> notes;
};

// A function-local static builds the schema once. Its accessor can then be handed to
// record_list_field and optional_record_field as a function pointer.
const RecordSchema<Part>& part_schema() {
  static const RecordSchema<Part> schema{
      "Part", {text_field("name", &Part::name, Need::Required), size_field("size", &Part::size)}};
  return schema;
}

// The field order here sets the array form: the count of 7 appears in "with 7 elements", and
// elements map to fields by position. It also sets the order write_record emits.
const RecordSchema<Box>& box_schema() {
  static const RecordSchema<Box> schema{
      "Box",
      {text_field("label", &Box::label, Need::Required), size_field("weight", &Box::weight),
       flag_field("fragile", &Box::fragile), text_list_field("tags", &Box::tags),
       record_list_field("parts", &Box::parts, &part_schema), optional_record_field("spare", &Box::spare, &part_schema),
       text_map_field("notes", &Box::notes)}};
  return schema;
}

// The text road carries positions into its messages and sees repeated keys.
Result<Box> from_text(std::string_view text) {
  auto source = text_source(text);
  return read_document(*source, box_schema());
}

// nlohmann::json::parse runs first, so repeated keys are merged before reading. Only well-formed
// JSON reaches this road.
Result<Box> from_value(std::string_view text) {
  auto value = nlohmann::json::parse(text);
  auto source = value_source(value);
  return read_document(*source, box_schema());
}

// Long lists are sized from their first elements; each still reads whole
// and in order, whatever follows them in the text, and a fault past the
// sizing point is still found where it stands.
TEST(RecordReading, ReadsLongListsWholeAndInOrder) {
  // 3000 parts and 3000 tags, followed by a 100000-character note, so the lists and a long string
  // all go through both roads.
  std::string parts;
  std::string tags;
  for (int i = 0; i < 3000; ++i) {
    parts +=
        (i ? "," : "") + std::string(R"({"name": "p)") + std::to_string(i) + R"(", "size": )" + std::to_string(i) + "}";
    tags += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  }
  const std::string text = R"({"label": "A", "parts": [)" + parts + R"(], "tags": [)" + tags +
                           R"(], "notes": {"n": ")" + std::string(100000, 'x') + "\"}}";
  // Both readers must produce identical, fully ordered contents.
  for (auto read : {from_text, from_value}) {
    auto box = read(text);
    ASSERT_TRUE(box.ok()) << box.error();
    ASSERT_EQ(box->parts.size(), 3000u);
    ASSERT_EQ(box->tags.size(), 3000u);
    for (int i = 0; i < 3000; ++i) {
      EXPECT_EQ(box->parts[i].name, "p" + std::to_string(i));
      EXPECT_EQ(box->parts[i].size, static_cast<std::uint64_t>(i));
      EXPECT_EQ(box->tags[i], std::to_string(i));
    }
  }
  std::string late_fault = text;
  // `"size": 2500` is 12 characters. Swapping it for a string puts a type fault at element 2500,
  // far past the first elements. The message must start with the type fault; its column is left
  // unchecked.
  late_fault.replace(late_fault.find(R"("size": 2500)"), 12, R"("size": "2500")");
  auto box = from_text(late_fault);
  ASSERT_FALSE(box.ok());
  EXPECT_EQ(box.error().rfind("invalid type: string \"2500\", expected u64 at line 1 column ", 0), 0u) << box.error();
}

// The unknown "other" key is skipped with all its nested content. Absent fields keep their
// defaults, and "spare": null leaves the optional empty.
TEST(RecordReading, FillsDefaultsAndSkipsUnknownKeys) {
  for (auto read : {from_text, from_value}) {
    auto box = read(R"({"other": {"deep": [1, {"x": null}]}, "label": "A", "spare": null})");
    ASSERT_TRUE(box.ok()) << box.error();
    EXPECT_EQ(box->label, "A");
    EXPECT_EQ(box->weight, 0u);
    EXPECT_TRUE(box->tags.empty());
    EXPECT_FALSE(box->spare.has_value());
  }
}

TEST(RecordReading, GivesTheSameMessageOnBothRoadsWithAPositionOnlyOnText) {
  struct Case {
    const char* text;
    const char* message;
    const char* position;  // of the text road
  };
  const Case cases[] = {
      {"{\"weight\": 1\n}", "missing field `label`", " at line 2 column 1"},
      {"{\"label\": null}", "invalid type: null, expected a string", " at line 1 column 14"},
      {"{\"label\": \"a\", \"weight\": -1}", "invalid value: integer `-1`, expected u64", " at line 1 column 27"},
      {"{\"label\": \"a\", \"weight\": 1.5}", "invalid type: floating point `1.5`, expected u64",
       " at line 1 column 28"},
      {"{\"label\": \"a\", \"weight\": 18446744073709551616}",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64", " at line 1 column 45"},
      {"{\"label\": \"a\", \"weight\": \"100\"}", "invalid type: string \"100\", expected u64", " at line 1 column 30"},
      {"{\"label\": \"a\", \"fragile\": 1}", "invalid type: integer `1`, expected a boolean", " at line 1 column 27"},
      {"{\"label\": \"a\", \"tags\": [\"x\", null]}", "invalid type: null, expected a string", " at line 1 column 33"},
      {"{\"label\": \"a\", \"tags\": {}}", "invalid type: map, expected a sequence", " at line 1 column 24"},
      {"{\"label\": \"a\", \"parts\": [{}]}", "missing field `name`", " at line 1 column 27"},
      {"{\"label\": \"a\", \"parts\": [null]}", "invalid type: null, expected struct Part", " at line 1 column 29"},
      {"{\"label\": \"a\", \"spare\": 5}", "invalid type: integer `5`, expected struct Part", " at line 1 column 25"},
      {"{\"label\": \"a\", \"notes\": []}", "invalid type: sequence, expected a map", " at line 1 column 25"},
      {"[\"a\", 1, true, [], [], null, {}, 9]", "invalid length 8, expected struct Box with 7 elements",
       " at line 1 column 33"},
      {"[]", "invalid length 0, expected struct Box with 7 elements", " at line 1 column 2"},
      {"7", "invalid type: integer `7`, expected struct Box", " at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto text = from_text(c.text);
    ASSERT_FALSE(text.ok()) << c.text;
    EXPECT_EQ(text.error(), std::string(c.message) + c.position) << c.text;
    auto value = from_value(c.text);
    ASSERT_FALSE(value.ok()) << c.text;
    EXPECT_EQ(value.error(), c.message) << c.text;
  }
}

TEST(RecordReading, RejectsARepeatedKeyOnTheTextRoadButNotInAMap) {
  // Placed right after the repeated key, whatever stands between it and its colon.
  const std::pair<const char*, const char*> repeats[] = {
      {"{\"label\": \"a\",\n \"label\": \"b\"}", "duplicate field `label` at line 2 column 8"},
      {"{\"label\": \"a\", \"label\" \n : \"b\"}", "duplicate field `label` at line 1 column 22"},
      {"{\"label\": \"a\", \"spare\": null, \"spare\": {\"name\": \"n\"}}",
       "duplicate field `spare` at line 1 column 37"},
      {"{\"label\": \"a\", \"parts\": [{\"name\": \"n\", \"name\": \"m\"}]}",
       "duplicate field `name` at line 1 column 45"},
  };
  for (const auto& [text, message] : repeats) {
    auto repeated = from_text(text);
    ASSERT_FALSE(repeated.ok()) << text;
    EXPECT_EQ(repeated.error(), message) << text;
  }

  auto map = from_text(R"({"label": "a", "notes": {"k": "1", "k": "2"}})");
  ASSERT_TRUE(map.ok()) << map.error();
  EXPECT_EQ(map->notes.at("k"), "2");
}

// Array elements fill fields in declaration order: label, weight, fragile, tags, parts. The
// missing spare and notes keep their defaults. A nested Part may itself be an array, as ["p"] is,
// or an object.
TEST(RecordReading, TakesTheArrayFormWithDefaultsForTheRest) {
  for (auto read : {from_text, from_value}) {
    auto box = read(R"(["a", 3, true, ["t"], [["p"], {"name": "q", "size": 2}]])");
    ASSERT_TRUE(box.ok()) << box.error();
    EXPECT_EQ(box->weight, 3u);
    EXPECT_TRUE(box->fragile);
    ASSERT_EQ(box->parts.size(), 2u);
    EXPECT_EQ(box->parts[1].size, 2u);
    EXPECT_FALSE(box->spare.has_value());
  }
}

// {"label": "a"} is 14 characters, so the second "{" at column 16 is trailing text. Trailing
// whitespace alone is accepted.
TEST(RecordReading, RejectsTrailingTextAfterTheDocument) {
  auto box = from_text("{\"label\": \"a\"} {}");
  ASSERT_FALSE(box.ok());
  EXPECT_EQ(box.error(), "trailing characters at line 1 column 16");
  EXPECT_TRUE(from_text("{\"label\": \"a\"} \r\n\t ").ok());
}

// Defaults are written too: weight 0, fragile false, empty tags and null spare. Keys follow the
// schema order, not alphabetical order.
TEST(RecordWriting, FollowsTheDeclarationOrder) {
  Box box;
  box.label = "a";
  box.parts.push_back({"p", 1});
  box.notes["k"] = "v";
  EXPECT_EQ(
      to_compact_text(write_record(box_schema(), box)),
      R"({"label":"a","weight":0,"fragile":false,"tags":[],"parts":[{"name":"p","size":1}],"spare":null,"notes":{"k":"v"}})");
}

}  // namespace
}  // namespace qw::json
