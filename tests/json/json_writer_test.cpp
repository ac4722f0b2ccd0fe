/*
 * Checks that the streaming TextWriter writes exactly what to_compact_text and to_pretty_text
 * write for the same value, in both forms. Also checks that, when driven call by call, it keeps
 * keys in the order it is given them.
 */
#include "json/json_writer.hpp"

#include <gtest/gtest.h>

#include "json/json_reader.hpp"

namespace qw::json {
namespace {

using nlohmann::json;

// Writes one whole value, then take() hands back the accumulated text.
std::string written(const json& value, TextForm form) {
  TextWriter out(form);
  out.value(value);
  return out.take();
}

TEST(TextWriter, WritesWhatNlohmannsDumpWritesInBothForms) {
  // The cases cover the integer extremes, negative zero, empty and nested containers, every short
  // escape, other control bytes and DEL, multi-byte text, and malformed UTF-8 in both strings and
  // keys.
  const json cases[] = {
      json(nullptr),
      json(true),
      json(0u),
      json(18446744073709551615u),
      json(-9223372036854775807 - 1),
      json(1.5),
      json(1e16),
      json(-0.0),
      json::array(),
      json::object(),
      json::parse(R"([[], {}, [[]], {"a": {}}, {"a": []}])"),
      json::parse(R"({"b": [1, {"c": null, "a": [true, false]}], "a": "x", "": ""})"),
      json("quote \" backslash \\ slash / tab \t line \n cr \r bs \b ff \f"),
      json(std::string("nul \x00 one \x01 us \x1f del \x7f", 22)),
      json("кириллица \xf0\x9f\x98\x80 \xe2\x80\xa8"),
      json::array({std::string("bad \xff byte"), std::string("cut \xd0"), std::string("\xed\xa0\x80 surrogate")}),
      json::object({{std::string("key \xc3"), 1}, {"\"k\"", "v\n"}}),
  };
  for (const auto& value : cases) {
    EXPECT_EQ(written(value, TextForm::Compact), to_compact_text(value)) << to_compact_text(value);
    EXPECT_EQ(written(value, TextForm::Pretty), to_pretty_text(value)) << to_compact_text(value);
  }
}

// The expected value is built as ordered_json so that z stays ahead of a. Plain json would sort
// its keys.
TEST(TextWriter, KeepsTheOrderItIsGiven) {
  for (auto form : {TextForm::Compact, TextForm::Pretty}) {
    TextWriter out(form);
    out.begin_object();
    out.key("z");
    out.unsigned_number(1);
    out.key("a");
    out.begin_array();
    out.string("x");
    out.boolean(false);
    out.null();
    out.end_array();
    out.end_object();
    nlohmann::ordered_json expected = nlohmann::ordered_json::object();
    expected["z"] = 1;
    expected["a"] = nlohmann::ordered_json::array({"x", false, nullptr});
    EXPECT_EQ(out.text(), form == TextForm::Compact ? to_compact_text(expected) : to_pretty_text(expected));
  }
}

}  // namespace
}  // namespace qw::json
