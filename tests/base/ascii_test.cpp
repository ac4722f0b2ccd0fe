#include "base/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qw::base {
namespace {

struct CharacterCase {
  char c;
  bool digit;
  bool alpha;
  bool hex;
  int hex_value;
  char lower;
};

TEST(AsciiClasses, StopAtTheEdgesOfEachRangeAndNeverTakeHighBytes) {
  // The neighbours of each range ('/', ':', '@', '[', '`', '{') and the first
  // letters past F catch an off-by-one; 0xC9 is a letter in Latin-1 locales.
  const CharacterCase cases[] = {
      {'0', true, false, true, 0, '0'},          {'9', true, false, true, 9, '9'},
      {'/', false, false, false, -1, '/'},       {':', false, false, false, -1, ':'},
      {'a', false, true, true, 10, 'a'},         {'f', false, true, true, 15, 'f'},
      {'g', false, true, false, -1, 'g'},        {'z', false, true, false, -1, 'z'},
      {'A', false, true, true, 10, 'a'},         {'F', false, true, true, 15, 'f'},
      {'G', false, true, false, -1, 'g'},        {'Z', false, true, false, -1, 'z'},
      {'@', false, false, false, -1, '@'},       {'[', false, false, false, -1, '['},
      {'`', false, false, false, -1, '`'},       {'{', false, false, false, -1, '{'},
      {'\0', false, false, false, -1, '\0'},     {'\xC9', false, false, false, -1, '\xC9'},
      {'\xFF', false, false, false, -1, '\xFF'},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(::testing::Message() << "byte " << static_cast<int>(static_cast<unsigned char>(row.c)));
    EXPECT_EQ(is_ascii_digit(row.c), row.digit);
    EXPECT_EQ(is_ascii_alpha(row.c), row.alpha);
    EXPECT_EQ(is_ascii_alnum(row.c), row.digit || row.alpha);
    EXPECT_EQ(is_ascii_hex_digit(row.c), row.hex);
    EXPECT_EQ(ascii_hex_digit_value(row.c), row.hex_value);
    EXPECT_EQ(ascii_lower(row.c), row.lower);
  }
}

TEST(EqualIgnoringAsciiCase, FoldsOnlyTheLettersAToZ) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"ABC", "abc", true},
      {"%2E%2e", "%2e%2E", true},
      {"abc", "abcd", false},
      {"abd", "abc", false},
      // These pairs differ by 0x20 like a letter's cases do, but are not letters.
      {"[", "{", false},
      {"@", "`", false},
      {"\xC9", "\xE9", false},
      // Upper and lower case E with acute accent in UTF-8 stay apart.
      {"\xC3\x89", "\xC3\xA9", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.a + " / " + row.b);
    EXPECT_EQ(equal_ignoring_ascii_case(row.a, row.b), row.equal);
    EXPECT_EQ(equal_ignoring_ascii_case(row.b, row.a), row.equal);
  }
}

}  // namespace
}  // namespace qw::base
