/*
 * Tests the JSON text reader and its companions. parse_json_text turns text into an nlohmann
 * value, keeping each number in the narrowest exact kind, rejecting values out of double range and
 * capping nesting depth. It reports faults as a message followed by "at line L column C".
 * value_source walks an already parsed value and hands out object keys in byte order. describe
 * names a token in the wording that error messages use. to_compact_text and to_pretty_text write
 * values without failing, even on bad UTF-8.
 */
#include "json/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qw::json {
namespace {

// One expected reading. Only the value field that matches kind is compared; the other two stay at
// their zero defaults.
struct NumberCase {
  const char* text;
  Kind kind;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double double_value = 0;
};

TEST(JsonTextNumbers, KeepTheFormTheyWereWrittenIn) {
  // The largest u64 stays Unsigned and one more becomes Double. Negatives down to INT64_MIN stay
  // Signed and one below becomes Double. Any fraction or exponent gives Double even when the value
  // is whole, as in "1.0" and "1e2". "1e-400" underflows to 0.0 rather than failing.
  const NumberCase cases[] = {
      {"0", Kind::Unsigned, 0},
      {"100", Kind::Unsigned, 100},
      {"18446744073709551615", Kind::Unsigned, 18446744073709551615ull},
      {"9007199254740993", Kind::Unsigned, 9007199254740993ull},
      {"-7", Kind::Signed, 0, -7},
      {"-9223372036854775808", Kind::Signed, 0, INT64_MIN},
      {"18446744073709551616", Kind::Double, 0, 0, 18446744073709551616.0},
      {"-9223372036854775809", Kind::Double, 0, 0, -9223372036854775809.0},
      {"1.0", Kind::Double, 0, 0, 1.0},
      {"1e2", Kind::Double, 0, 0, 100.0},
      {"1E+2", Kind::Double, 0, 0, 100.0},
      {"0.000001", Kind::Double, 0, 0, 0.000001},
      {"5e-324", Kind::Double, 0, 0, 5e-324},
      {"1e-400", Kind::Double, 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    auto value = parse_json_text(c.text);
    ASSERT_TRUE(value.ok()) << c.text << ": " << value.error();
    switch (c.kind) {
      case Kind::Unsigned:
        EXPECT_TRUE(value->is_number_unsigned()) << c.text;
        EXPECT_EQ(value->get<std::uint64_t>(), c.unsigned_value) << c.text;
        break;
      case Kind::Signed:
        EXPECT_TRUE(value->is_number_integer() && !value->is_number_unsigned()) << c.text;
        EXPECT_EQ(value->get<std::int64_t>(), c.signed_value) << c.text;
        break;
      // Covers every Double case; the table holds no other kind.
      default:
        EXPECT_TRUE(value->is_number_float()) << c.text;
        EXPECT_EQ(value->get<double>(), c.double_value) << c.text;
    }
  }
  // An integer zero cannot carry a sign, so "-0" must come out as a float for the sign bit to
  // survive.
  auto negative_zero = parse_json_text("-0");
  ASSERT_TRUE(negative_zero->is_number_float());
  EXPECT_TRUE(std::signbit(negative_zero->get<double>()));
}

// The range check looks at the whole value, not at the sign of the exponent. ones_400 is 401
// digits, so ones_400 + "e-10" is still about 1e390 and fails. "0.001e312" is 1e309 and also
// fails. The column is the number's last character: "1e400" gives column 5, and ones_400 +
// ".5e-50" is 401 + 6 = 407.
TEST(JsonTextNumbers, OutOfRangeIsDecidedByTheValueNotByTheExponentsSign) {
  const std::string ones_400 = "1" + std::string(400, '0');
  const std::pair<std::string, const char*> too_large[] = {
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e309", "number out of range at line 1 column 6"},
      {ones_400 + "e-10", "number out of range at line 1 column 405"},
      {ones_400 + ".5e-50", "number out of range at line 1 column 407"},
      {"0.001e312", "number out of range at line 1 column 9"},
  };
  for (const auto& [text, message] : too_large) {
    auto value = parse_json_text(text);
    ASSERT_FALSE(value.ok()) << text << " read as " << value->dump();
    EXPECT_EQ(value.error(), message) << text;
  }
  // 400 zeros and a 1 after the point make 1e-401, and times 1e300 that gives 1e-101. ones_400 +
  // "e-300" is 1e400 × 1e-300 = 1e100. "0.000001e-320" is 1e-326, which rounds to zero instead of
  // being an error.
  const std::pair<std::string, double> tiny_or_fitting[] = {
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0." + std::string(400, '0') + "1e300", 1e-101},
      {ones_400 + "e-300", 1e100},
      {"0.000001e-320", 0.0},
  };
  for (const auto& [text, expected] : tiny_or_fitting) {
    auto value = parse_json_text(text);
    ASSERT_TRUE(value.ok()) << text << ": " << value.error();
    ASSERT_TRUE(value->is_number_float()) << text;
    EXPECT_EQ(value->get<double>(), expected) << text;
    // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign is compared on its own to prove
    // "-1e-400" keeps it.
    EXPECT_EQ(std::signbit(value->get<double>()), std::signbit(expected)) << text;
  }
}

TEST(JsonTextErrors, NameTheFaultAndWhereReadingStopped) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n{}", "trailing characters at line 2 column 1"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[01]", "expected `,` or `]` at line 1 column 3"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[nulx]", "expected ident at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\f1", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto value = parse_json_text(c.text);
    ASSERT_FALSE(value.ok()) << c.text;
    EXPECT_EQ(value.error(), c.message) << c.text;
  }
}

TEST(JsonText, ResolvesEscapesAndKeepsTheLaterRepeatedKey) {
  auto value = parse_json_text(" {\"s\": \"caf\\u00e9 \\/ \\ud83d\\ude00\\n\", \"k\": 1, \"k\": [true, null]} \r\n\t");
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ((*value)["s"], "café / \xF0\x9F\x98\x80\n");
  EXPECT_EQ((*value)["k"], nlohmann::json::parse("[true,null]"));
}

// 127 nested arrays parse and 128 fail. The failure message reports column 127.
TEST(JsonText, NestsAtMost127Deep) {
  std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json_text(deep_ok).ok());
  std::string too_deep = std::string(128, '[') + std::string(128, ']');
  auto value = parse_json_text(too_deep);
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error(), "recursion limit exceeded at line 1 column 127");
}

TEST(ValueSource, ReadsObjectKeysInByteOrder) {
  auto value = nlohmann::json::parse(R"({"b":1,"a":2,"B":3,"\u00e9":4,"\ud83d\ude00":5,"\uffff":6})");
  auto source = value_source(value);
  ASSERT_EQ(source->next_value()->kind, Kind::Object);
  std::vector<std::string> keys;
  for (;;) {
    auto key = source->next_key();
    ASSERT_TRUE(key.ok());
    // next_key fails on an error, yields an empty optional at the end of the object, and otherwise
    // yields the key. next_value must then consume that key's value before the next key can be
    // read.
    if (!*key) break;
    keys.push_back(**key);
    ASSERT_TRUE(source->next_value().ok());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\u00e9", "\uffff", "\xF0\x9F\x98\x80"}));
  // A parsed value has no text position, so with_position returns the message unchanged.
  EXPECT_EQ(source->with_position("x"), "x");
}

// 1000.0 keeps its ".0" so the message still reads as a float. Strings are quoted, arrays are
// called "sequence" and objects "map". A default Token describes as null.
TEST(Describe, NamesTheValueFound) {
  EXPECT_EQ(describe(Token{}), "null");
  EXPECT_EQ(describe(Token{.kind = Kind::Boolean, .boolean = true}), "boolean `true`");
  EXPECT_EQ(describe(Token{.kind = Kind::Signed, .signed_value = -1}), "integer `-1`");
  EXPECT_EQ(describe(Token{.kind = Kind::Double, .double_value = 1000}), "floating point `1000.0`");
  EXPECT_EQ(describe(Token{.kind = Kind::Double, .double_value = 1.5}), "floating point `1.5`");
  EXPECT_EQ(describe(Token{.kind = Kind::String, .text = "100"}), "string \"100\"");
  EXPECT_EQ(describe(Token{.kind = Kind::Array}), "sequence");
  EXPECT_EQ(describe(Token{.kind = Kind::Object}), "map");
}

// ordered_json keeps insertion order, so the output follows z, list, map, bad. Backslash, quote
// and control characters are escaped, while "/" and non-ASCII text stay as written. The lone \xff
// byte is written as replacement bytes rather than making the call fail.
TEST(JsonWriters, GiveTheStateFileFormsAndNeverThrow) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["z"] = "a\\b\x01\"/é";
  value["list"] = nlohmann::ordered_json::array();
  value["map"] = nlohmann::ordered_json::object();
  value["bad"] = std::string("\xff");
  EXPECT_EQ(to_compact_text(value), "{\"z\":\"a\\\\b\\u0001\\\"/é\",\"list\":[],\"map\":{},\"bad\":\"\xEF\xBF\xBD\"}");
  EXPECT_EQ(to_pretty_text(value),
            "{\n  \"z\": \"a\\\\b\\u0001\\\"/é\",\n  \"list\": [],\n  \"map\": {},\n  \"bad\": \"\xEF\xBF\xBD\"\n}");
}

}  // namespace
}  // namespace qw::json
