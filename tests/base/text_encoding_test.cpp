#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace qw::base {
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

TEST(IsValidUtf8, RejectsOverlongSurrogatesAndTruncation) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("a\xd0\x96\xe2\x82\xac\xf0\x9f\x98\x80"));
  for (const char* bad : {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xd0", "\xe2\x82", "\x80",
                          "\xf8\x88\x80\x80\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

TEST(TrimUnicodeWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_unicode_white_space(" \t\r\n a b \xc2\xa0\xe3\x80\x80"), "a b");
  EXPECT_EQ(trim_unicode_white_space("\xe2\x80\xa8x\xc2\x85"), "x");
  // Zero-width space is not White_Space.
  EXPECT_EQ(trim_unicode_white_space("\xe2\x80\x8bx"), "\xe2\x80\x8bx");
  // Overlong forms of space, tab and NEL are invalid UTF-8, not white space.
  for (const char* overlong : {"\xc0\xa0", "\xc0\x89", "\xe0\x80\xa0", "\xe0\x82\x85", "\xf0\x80\x80\xa0"}) {
    const std::string text = std::string(overlong) + "x" + overlong;
    EXPECT_EQ(trim_unicode_white_space(text), text);
    EXPECT_FALSE(is_blank(overlong));
  }
  EXPECT_TRUE(is_blank(" \t\xe2\x80\x83"));
  EXPECT_FALSE(is_blank(" . "));
}

}  // namespace
}  // namespace qw::base
