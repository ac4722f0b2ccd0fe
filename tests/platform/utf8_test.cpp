#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qw::platform {
namespace {

TEST(ReplaceInvalidUtf8, EachMaximalInvalidSubpartBecomesOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  std::vector<Case> cases = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xD0\x9C\xD0\xB8\xD1\x80", "\xD0\x9C\xD0\xB8\xD1\x80"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC0\xAF", r + r},                  // overlong lead bytes are never valid
      {"\xE2\x82", r},                      // truncated at the end: one sequence
      {"\xE2\x82" "A", r + "A"},            // truncated before ASCII
      {"\xED\xA0\x80", r + r + r},          // a surrogate: the first continuation is out of range
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\x80", r + r},                  // lone continuation bytes
  };
  for (const auto& c : cases) EXPECT_EQ(replace_invalid_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qw::platform
