#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace qw::base {
namespace {

TEST(Base64Decode, ReadsPaddedStandardText) {
  const std::pair<const char*, std::string> cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"+/8=", "\xfb\xff"},
  };
  for (const auto& [text, bytes] : cases) {
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes) << text;
  }
}

TEST(Base64Decode, NamesEachFault) {
  const std::pair<const char*, const char*> cases[] = {
      // outside the alphabet, with the byte and its position
      {"Zm9v\nYmFy", "invalid symbol 10 at position 4"},
      {"Zm9v\r\nYmFy", "invalid symbol 13 at position 4"},
      {"Zm9v-mFy", "invalid symbol 45 at position 4"},
      {"Zm9v_mFy", "invalid symbol 95 at position 4"},
      {" Zm9v", "invalid symbol 32 at position 0"},
      {"Zm9v ", "invalid symbol 32 at position 4"},
      {"Zg==Zm9v", "invalid symbol 61 at position 2"},
      {"Z=g=", "invalid symbol 61 at position 1"},
      // a stray byte after the padding is named, not the padding before it
      {"Zg==\n", "invalid symbol 10 at position 4"},
      {"Zg==\r\n", "invalid symbol 13 at position 4"},
      {"Z=g\n", "invalid symbol 10 at position 3"},
      // a last group of one symbol
      {"Zm9vY", "invalid input length 5"},
      {"Zm9vY===", "invalid input length 8"},
      // the wrong number of "="
      {"Zg", "invalid padding"},
      {"Zg=", "invalid padding"},
      {"Zm8", "invalid padding"},
      {"Zm8==", "invalid padding"},
      {"Zm9v=", "invalid padding"},
      {"====", "invalid padding"},
      // data-free bits set in the last symbol
      {"Zh==", "invalid last symbol 104 at position 1"},
      {"Zm9=", "invalid last symbol 57 at position 2"},
  };
  for (const auto& [text, message] : cases) {
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(decoded.error(), message) << text;
  }
}

}  // namespace
}  // namespace qw::base
