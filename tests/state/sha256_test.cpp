#include "state/sha256.hpp"

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace qw::state {
namespace {

using qw::testing::TempFolder;

TEST(Sha256FileHex, HashesWholeFilesInChunks) {
  TempFolder folder;
  qw::testing::write_file(folder / "empty", "");
  qw::testing::write_file(folder / "abc", "abc");
  // One byte past two buffers, so the last read is short.
  qw::testing::write_file(folder / "big", std::string(2 * 65536 + 1, 'a'));

  EXPECT_EQ(*sha256_file_hex(folder / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(*sha256_file_hex(folder / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Reference digest from `head -c 131073 /dev/zero | tr '\0' a | sha256sum`.
  EXPECT_EQ(*sha256_file_hex(folder / "big"), "7e009ea4ef882e385b3c0bcbbfa8d009bb0a633bdd764415c09182ee0e75da73");

  auto missing = sha256_file_hex(folder / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(Sha256Hex, MatchesThePublishedDigests) {
  // The FIPS 180-2 examples: one block, empty, and a message that spills into a second block.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A zero byte inside is hashed, not taken for the end.
  EXPECT_EQ(sha256_hex(std::string_view("a\0b", 3)),
            "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

TEST(SameDigest, IgnoresTheCaseOfHexLettersAndNothingElse) {
  const std::string lower = sha256_hex("abc");
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {lower, lower, true},
      {lower, upper, true},
      {lower, lower.substr(0, 63), false},
      {lower, lower + "0", false},
      {lower, sha256_hex("abd"), false},
      {"", "", true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.a + " / " + row.b);
    EXPECT_EQ(same_digest(row.a, row.b), row.same);
  }
}

}  // namespace
}  // namespace qw::state
