/*
 * Tests sealing and opening of secrets for the current user. With no keyring reachable, the key is
 * a 32-byte file made with mode 0600 on first use and kept afterwards. A sealed blob is the text
 * plus 28 bytes, and it does not open after tampering, truncation or with another key file. If the
 * key file cannot be written, the error carries the system's text and nothing is left behind.
 * Inside a keyring session the key lives in the keyring and no key file appears.
 */
#include "platform/data_protection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/base64.hpp"
#include "support/child_process.hpp"
#include "support/file_size_limit.hpp"
#include "support/keyring_session.hpp"
#include "support/temp_folder.hpp"

namespace qw::platform {
namespace {

using qw::testing::ScopedEnvironment;
using qw::testing::TempFolder;

// A bus address that answers nothing: the machine's own keyring stays untouched.
struct NoKeyring {
  // folder is declared before bus, so it already exists when bus builds its path from it and is
  // destroyed only after bus.
  TempFolder folder;
  // The socket path is never created, so nothing answers at this bus address while the struct
  // lives.
  ScopedEnvironment bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string()};
};

TEST(DataProtection, WithoutAKeyringSealsUnderA0600KeyFileAndOpensToTheExactBytes) {
  NoKeyring no_keyring;
  TempFolder data;
  auto key_file = data / "key";
  // Covers blanks at both ends, an empty text, an embedded NUL and a high byte (the explicit
  // length of 4 keeps the NUL), and a 5000-byte text.
  const std::string texts[] = {" token with blanks ", "", std::string("a\0b\xff", 4), std::string(5000, 'x')};
  std::string first_key;
  for (const auto& text : texts) {
    auto sealed = protect_for_current_user(text, key_file);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    // The overhead is fixed at 28 bytes. For the 5000-byte text the blob is 12 + 5000 + 16 = 5028
    // bytes.
    EXPECT_EQ(sealed->size(), 12 + text.size() + 16);
    // The plain text must not show through anywhere in the sealed bytes.
    EXPECT_EQ(sealed->find(" token with"), std::string::npos);
    auto opened = unprotect_for_current_user(*sealed, key_file);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, text);
    // One key, made on first use and kept.
    std::string key = qw::testing::read_file(key_file);
    // The first pass records the key, and every later pass must find the same bytes in the file.
    if (first_key.empty()) first_key = key;
    EXPECT_EQ(key, first_key);
  }
  // Only after the loop is the key's size checked, against the value recorded on the first pass.
  EXPECT_EQ(first_key.size(), 32u);
  struct stat info {};
  ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
  // Only the permission bits are compared: owner read and write, and nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  // A fresh nonce each time: the same text never seals the same way twice.
  EXPECT_NE(*protect_for_current_user("same", key_file), *protect_for_current_user("same", key_file));
}

TEST(DataProtection, ATamperedBlobOrAnotherKeyDoesNotOpen) {
  NoKeyring no_keyring;
  TempFolder data;
  auto sealed = protect_for_current_user("secret", data / "key");
  ASSERT_TRUE(sealed.ok());
  // Flips the low bit of the first byte, of byte 12 and of the last byte, one at a time, each on a
  // fresh copy of the blob.
  for (std::size_t at : {std::size_t{0}, std::size_t{12}, sealed->size() - 1}) {
    std::string tampered = *sealed;
    tampered[at] = static_cast<char>(tampered[at] ^ 1);
    EXPECT_FALSE(unprotect_for_current_user(tampered, data / "key").ok()) << "byte " << at;
  }
  // 27 bytes is one short of the 28-byte overhead, so the blob cannot hold even an empty text.
  EXPECT_FALSE(unprotect_for_current_user(sealed->substr(0, 27), data / "key").ok());
  // Opening fails with a key file that does not exist yet. It still fails after sealing "other"
  // has created that file with a different key.
  EXPECT_FALSE(unprotect_for_current_user(*sealed, data / "another-key").ok());
  ASSERT_TRUE(protect_for_current_user("other", data / "another-key").ok());
  EXPECT_FALSE(unprotect_for_current_user(*sealed, data / "another-key").ok());
}

TEST(DataProtection, AKeyFileFolderThatCannotBeMadeFailsWithTheSystemText) {
  NoKeyring no_keyring;
  TempFolder data;
  qw::testing::write_file(data / "file", "not a folder");
  // The key file's folder would sit under a regular file, so creating it fails with ENOTDIR's
  // text.
  auto sealed = protect_for_current_user("secret", data / "file" / "key");
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error(), "Not a directory (os error 20)");
}

TEST(DataProtection, AKeyFileWriteCutShortFailsWithTheSystemTextAndLeavesNoFile) {
  NoKeyring no_keyring;
  TempFolder data;
  Result<std::string> sealed = fail("not run");
  {
    // The size limit of 10 bytes lasts only for this block. It is below the 32-byte key, so
    // writing the key file is cut short.
    qw::testing::FileSizeLimit limit(10);
    sealed = protect_for_current_user("secret", data / "key");
  }
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error(), "File too large (os error 27)");
  // Neither a partial key file nor any other file is left in the data folder.
  EXPECT_TRUE(std::filesystem::is_empty(data.path()));
}

TEST(DataProtection, WithAKeyringTheKeyLivesThereAndNotInTheDataFolder) {
  qw::testing::IsolatedDataHome home;
  TempFolder data;
  // QW_PROTECT_PROBE is the path of a helper program, given at build time. The shell script runs
  // it inside the keyring session.
  std::string probe = QW_PROTECT_PROBE;
  std::string key_file = (data / "key").string();
  // The script seals a text that has blanks and prints the blob, then opens it and prints the
  // result, then confirms that the key file was never written. set -e stops the script at the
  // first failing step.
  auto session = qw::testing::run_in_keyring_session(
      "set -e\n"
      "sealed=$('" +
      probe + "' protect '" + key_file +
      "' ' tok en ')\n"
      "echo \"$sealed\"\n"
      "'" +
      probe + "' unprotect '" + key_file +
      "' \"$sealed\"\n"
      "test ! -e '" +
      key_file + "' && echo no-key-file\n");
  // Skips when no keyring session can be started on this machine.
  if (session.unavailable) GTEST_SKIP() << *session.unavailable;
  ASSERT_EQ(session.run.exit_code, 0) << session.run.standard_error;
  auto lines = qw::testing::lines_of(session.run.standard_output);
  ASSERT_EQ(lines.size(), 3u) << session.run.standard_output;
  // The opened text comes back quoted, with its blanks kept.
  EXPECT_EQ(lines[1], "\" tok en \"");
  EXPECT_EQ(lines[2], "no-key-file");
  // Outside that session the keyring's key is gone, and no file holds it.
  NoKeyring no_keyring;
  // The first line of output is the sealed blob in base64.
  auto sealed = base::base64_decode(lines[0]);
  ASSERT_TRUE(sealed.ok());
  // Outside the session the blob has neither its keyring key nor a key file, so it does not open.
  EXPECT_FALSE(unprotect_for_current_user(*sealed, key_file).ok());
}

}  // namespace
}  // namespace qw::platform
