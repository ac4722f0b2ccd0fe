#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/unicode.hpp"

namespace qw::platform {
namespace {

TEST(Base64Encode, MatchesTheStandardVectors) {
  // RFC 4648, section 10, plus bytes that use "+" and "/".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_encode(bytes), text) << text;
}

TEST(UnicodeLowerCase, UsesTheFullLocaleFreeMapping) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:/Users/User/AppData", "c:/users/user/appdata"},
      {"D:\\ИГРЫ\\Quenwick", "d:\\игры\\quenwick"},
      {"ÀÉÎ", "àéî"},
      {"\xC4\xB0", "i\xCC\x87"},             // capital I with dot: two characters
      {"ΟΔΟΣ ΑΣ", "οδο\xCF\x82 α\xCF\x82"},  // final sigma by context
      {"a\xff"
       "B",
       "a\xEF\xBF\xBD"
       "b"},  // invalid byte: U+FFFD
      {"", ""},
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(unicode_lower_case(text), lower) << text;
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  EXPECT_EQ(utf8_lossy("Привет"), "Привет");
  EXPECT_EQ(utf8_lossy("a\xff\xfe"
                       "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("ab\xE2\x82"), "ab\xEF\xBF\xBD");  // a truncated sequence is one fault
  EXPECT_EQ(utf16_from_utf8_lossy("\xF0\x9F\x98\x80"), u"\U0001F600");
}

}  // namespace
}  // namespace qw::platform
