#include "state/digest.hpp"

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

}  // namespace
}  // namespace qw::state
