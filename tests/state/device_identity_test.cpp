/*
 * Pins down the device identity: the text joined from fixed parts and three machine parts, its
 * SHA-256 hex digest, and how those parts are gathered from environment variables and a machine-id
 * file. It also checks the per-install state folder, named by a digest of the lower-cased install
 * path, the device.json record written into it, and the sorted, indented JSON writer
 * save_json_hidden.
 */
#include "state/device_identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "build_settings.hpp"
#include "platform/environment.hpp"
#include "state/data_folder.hpp"
#include "state/state_file.hpp"
#include "support/private_mounts.hpp"
#include "support/temp_folder.hpp"

namespace qw::state {
namespace {

namespace fs = std::filesystem;
using qw::testing::IsolatedDataHome;
using qw::testing::read_file;
using qw::testing::ScopedEnvironment;
using qw::testing::TempFolder;
using qw::testing::write_file;

// Counting separators shows whether the machine-id part was joined at all.
size_t bars_in(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '|')); }

// The namespace, platform and architecture open every joined text; the machine parts follow them.
std::string fixed_parts() {
  return std::string(kDeviceHashNamespace) + "|linux|" + std::string(platform::architecture_name());
}

TEST(DeviceHashText, JoinsTheFixedAndMachineParts) {
  // The parts are computer name, host name and machine id, in that order, so three fixed parts
  // plus three machine parts give five bars.
  std::string with_id = device_hash_text({"PC1", "", "0123abcd\n"});
  EXPECT_EQ(with_id, fixed_parts() + "|PC1||0123abcd\n");  // unset HOSTNAME: two bars in a row
  EXPECT_EQ(bars_in(with_id), 5u);

  // A machine id that is present but empty keeps its bar, so the text ends in a separator.
  std::string empty_id = device_hash_text({"PC1", "host", ""});
  EXPECT_EQ(bars_in(empty_id), 5u);
  EXPECT_TRUE(empty_id.ends_with("host|"));

  // An absent machine id drops both its part and its bar, giving four bars. This is how an
  // unreadable file differs from an empty one.
  std::string unreadable = device_hash_text({"", "host", std::nullopt});
  EXPECT_EQ(unreadable, fixed_parts() + "||host");
  EXPECT_EQ(bars_in(unreadable), 4u);
  EXPECT_EQ(bars_in(device_hash_text({"", "", std::nullopt})), 4u);
}

// Lower-case hex of a 32-byte digest gives 64 characters.
TEST(DeviceIdHash, IsTheSha256OfTheJoinedText) {
  std::string hash = device_id_hash_of({"PC1", "", "id\n"});
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(hash, device_id_hash_of({"PC1", "", "id"}));  // the machine id is not trimmed
  EXPECT_NE(hash, device_id_hash_of({"PC1", "", std::nullopt}));
  // The same parts give the same digest on every call.
  EXPECT_EQ(hash, device_id_hash_of({"PC1", "", "id\n"}));
}

TEST(DeviceIdHash, MatchesAHashWorkedOutByHand) {
  // Servers know devices by this value: it must not drift. From
  // `printf 'quenwick-device-ns-v1-01|linux|x86_64|PC1|host|0123abcd\n' | sha256sum`.
  if (std::string_view(kDeviceHashNamespace) != "quenwick-device-ns-v1-01" ||
      platform::architecture_name() != "x86_64") {
    // The pinned digest holds only for this namespace and architecture, so other builds skip
    // instead of failing.
    GTEST_SKIP() << "the pinned value is for the default namespace on x86-64";
  }
  DeviceHashParts parts{"PC1", "host", "0123abcd\n"};
  EXPECT_EQ(device_hash_text(parts), "quenwick-device-ns-v1-01|linux|x86_64|PC1|host|0123abcd\n");
  EXPECT_EQ(device_id_hash_of(parts), "33fd7b98f56658acc940d8444c51aeb4861f371eaaea486d78b5be24a9a034fb");
}

TEST(GatherDeviceHashParts, ReadsTheNameVariablesAndTheMachineIdFile) {
  TempFolder folder;
  // The machine-id file holds an invalid byte: reading it must not fail, and the text must be
  // repaired.
  write_file(folder / "machine-id", "5f3c\xff\n");
  write_file(folder / "empty-id", "");
  ScopedEnvironment computer("COMPUTERNAME", "PC1");
  // HOSTNAME holds invalid UTF-8 to contrast the two sources: the variable is dropped, while the
  // file text is repaired.
  ScopedEnvironment host("HOSTNAME", "bad\xfe");

  DeviceHashParts parts = gather_device_hash_parts(folder / "machine-id");
  EXPECT_EQ(parts.computer_name, "PC1");
  EXPECT_EQ(parts.host_name, "");  // not valid UTF-8 counts as unset
  // The invalid byte comes back as the UTF-8 replacement character, and the trailing newline is
  // kept.
  EXPECT_EQ(parts.machine_id, std::optional<std::string>("5f3c\xEF\xBF\xBD\n"));

  // An empty file gives a present but empty id, distinct from the missing file on the next line.
  EXPECT_EQ(gather_device_hash_parts(folder / "empty-id").machine_id, std::optional<std::string>(""));
  EXPECT_EQ(gather_device_hash_parts(folder / "missing").machine_id, std::nullopt);
  EXPECT_EQ(gather_device_hash_parts(folder.path()).machine_id, std::nullopt);  // a folder cannot be read
}

TEST(InstallStateDir, KeysFoldersByTheLowerCasedTextOnly) {
  IsolatedDataHome home;
  // Asking for the folder creates the Installs parent but not the per-install folder, whose name
  // is a 64-character hex digest.
  auto upper = install_state_dir("D:\\Games\\Quenwick");
  ASSERT_TRUE(upper.ok()) << upper.error();
  EXPECT_EQ(upper->parent_path(), home.data_dir() / "Installs");
  EXPECT_TRUE(fs::is_directory(home.data_dir() / "Installs"));
  EXPECT_FALSE(fs::exists(*upper));
  EXPECT_EQ(upper->filename().string().size(), 64u);

  // Only case is folded, Cyrillic upper case included. A trailing separator, forward slashes or a
  // leading blank each give a different folder.
  EXPECT_EQ(*install_state_dir("d:\\games\\quenwick"), *upper);
  EXPECT_EQ(*install_state_dir("/home/ИГРОК/Games"), *install_state_dir("/home/игрок/games"));
  EXPECT_NE(*install_state_dir("D:\\Games\\Quenwick\\"), *upper);
  EXPECT_NE(*install_state_dir("D:/Games/Quenwick"), *upper);
  EXPECT_NE(*install_state_dir(" D:\\Games\\Quenwick"), *upper);
}

TEST(InstallStateDir, NamesTheFolderByTheDigestOfTheLowerCasedText) {
  // `printf 'd:\\игры\\quenwick' | sha256sum`: a stored folder keeps its name across versions.
  IsolatedDataHome home;
  auto folder = install_state_dir("D:\\Игры\\Quenwick");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder->filename().string(), "321bca16bd1682dffb179e7d36882fdcd4774ece0e203b00aef63c9f556d595a");
}

TEST(InstallStateDir, ReportsTheDataFolderAndFolderCreationFailures) {
  {
    IsolatedDataHome home;
    // A plain file where Installs should be makes folder creation fail with the OS error text, and
    // writing the device file fails too.
    write_file(home.data_dir() / "Installs", "a file in the way");
    auto blocked = install_state_dir("D:\\G");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
    EXPECT_FALSE(write_device_file("D:\\G").ok());
  }
  if (auto refused = qw::testing::own_mount_namespace_refusal()) {
    GTEST_SKIP() << "needs a mount namespace of its own to give the account no home: " << *refused;
  }
  // In a child with no home anywhere the data folder cannot be resolved, and write_device_file
  // passes that message up.
  auto unresolved = qw::testing::run_without_any_home([] {
    auto written = write_device_file("D:\\G");
    return written ? std::string("written") : written.error();
  });
  ASSERT_TRUE(unresolved.ok()) << unresolved.error();
  EXPECT_EQ(*unresolved, "Не удалось определить папку данных лаунчера");
}

TEST(WriteDeviceFile, WritesTheRecordInKeyOrderAndKeepsOtherFiles) {
  IsolatedDataHome home;
  auto folder = *install_state_dir("D:\\Games");
  write_file(folder / "launch_session.json", "{}");
  // An old device.json longer than the new record shows that the record replaces it without
  // leftover bytes, while the sibling session file must survive.
  write_file(folder / "device.json", std::string(5000, 'x'));

  // The same path in a different case reaches the same folder.
  ASSERT_TRUE(write_device_file("d:\\GAMES").ok());
  std::string text = read_file(folder / "device.json");
  // Keys come out sorted (arch, deviceIdHash, launcherVersion, platform, updatedAtUtc) with
  // two-space indents.
  const std::string prefix = "{\n  \"arch\": \"" + std::string(platform::architecture_name()) +
                             "\",\n  \"deviceIdHash\": \"" + device_id_hash() +
                             "\",\n  \"launcherVersion\": \"1.0.0\",\n  \"platform\": \"linux\",\n"
                             "  \"updatedAtUtc\": \"";
  EXPECT_TRUE(text.starts_with(prefix)) << text;
  // Taking off the closing quote, newline and brace (three characters) leaves the time as bare
  // digits.
  std::string seconds = text.substr(prefix.size(), text.size() - prefix.size() - 3);
  EXPECT_FALSE(seconds.empty());
  EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\"\n}"));
  EXPECT_EQ(read_file(folder / "launch_session.json"), "{}");
}

TEST(SaveJsonHidden, WritesKeysInByteOrderAndCreatesTheFolder) {
  TempFolder folder;
  // nlohmann::json keeps object keys in std::map order, so "Alpha" sorts before "beta", and the
  // saved text must keep that order at every nesting level.
  nlohmann::json object = nlohmann::json::object();
  object["zeta"] = "ж";
  object["Alpha"] = nlohmann::json::array();
  object["beta"] = {{"y", 1}, {"x", nlohmann::json::object()}};
  auto path = folder / "a" / "b" / "file.json";
  ASSERT_TRUE(save_json_hidden(path, object).ok());
  EXPECT_EQ(read_file(path),
            "{\n  \"Alpha\": [],\n  \"beta\": {\n    \"x\": {},\n    \"y\": 1\n  },\n  \"zeta\": \"ж\"\n}");

  write_file(folder / "plain", "");
  // A plain file in the middle of the path blocks folder creation and gives the OS error.
  auto blocked = save_json_hidden(folder / "plain" / "x.json", object);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace qw::state
