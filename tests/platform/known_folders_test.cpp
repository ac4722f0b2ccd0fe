// The known folders with the environment's defaults absent: no HOME, an
// empty, relative or "/" HOME, XDG variables elsewhere, no user-dirs.dirs.
// The account's home comes from the password database, which each row sees
// as a test's own copy mounted over /etc/passwd in a forked child.
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/forked_call.hpp"
#include "support/private_mounts.hpp"
#include "support/temp_folder.hpp"

namespace qw::platform {
namespace {

namespace fs = std::filesystem;
using qw::testing::TempFolder;
using qw::testing::write_file;
using Paths = std::vector<fs::path>;

// The home that bind_account_home gives the account in the child. The cases expect it wherever
// HOME cannot serve as an absolute home.
constexpr const char* kAccountHome = "/accounts/player";

// An empty optional unsets the variable, so a case can tell "unset" apart from an empty value.
void set_environment(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// Each path ends in a newline, so an empty list gives "" and the order of the paths shows in a
// string comparison.
std::string joined(const Paths& paths) {
  std::string text;
  for (const auto& path : paths) text += path.string() + "\n";
  return text;
}

// "none" marks a folder the call could not find, so absent results still fit one compared string.
std::string shown(const std::optional<fs::path>& path) { return path ? path->string() : "none"; }

// The body's text, run where the account's home is kAccountHome; nullopt
// when this machine gives the test no mount namespace of its own.
std::optional<std::string> with_account_home(const std::function<std::string()>& body, std::string& refusal) {
  // Checked before forking, so a machine without its own mount namespaces skips the test instead
  // of failing in the child.
  if (auto refused = qw::testing::own_mount_namespace_refusal()) {
    refusal = *refused;
    return std::nullopt;
  }
  TempFolder scratch;
  auto report = qw::testing::run_in_child(
      [&] {
        // A failed bind returns its error text as the child's result, so the body never runs and
        // the caller's comparison shows the reason.
        if (auto bound = qw::testing::bind_account_home(scratch.path(), kAccountHome); !bound) return bound.error();
        return body();
      },
      {.own_mount_namespace = true});
  // A failed child becomes text as well, so it shows up as a mismatch against the expected string
  // rather than a crash.
  return report.ok() ? *report : "the child failed: " + report.error();
}

TEST(KnownFolders, WithoutAnAbsoluteHomeTheDataFoldersAreUnderTheAccountsHome) {
  struct Case {
    std::optional<std::string> home;
    std::string expected;  // home_folder, local, roaming, then home_folders
  };
  // Needed because a relative HOME shows up in home_folders resolved against the current folder.
  const std::string cwd = fs::current_path().string();
  // Traced: with HOME unset or "", every folder comes from the database home, which home_folders
  // lists once. With "home/player", home_folder and the data folders use the database home, while
  // home_folders lists cwd/home/player first. "/" counts as an absolute home, giving
  // /.local/share. An absolute HOME comes first, then the database home.
  const Case cases[] = {
      {std::nullopt, "/accounts/player /accounts/player/.local/share /accounts/player/.config | /accounts/player\n"},
      {"", "/accounts/player /accounts/player/.local/share /accounts/player/.config | /accounts/player\n"},
      {"home/player", "/accounts/player /accounts/player/.local/share /accounts/player/.config | " + cwd +
                          "/home/player\n/accounts/player\n"},
      {"/", "/ /.local/share /.config | /\n/accounts/player\n"},
      {"/users/player",
       "/users/player /users/player/.local/share /users/player/.config | /users/player\n"
       "/accounts/player\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home.value_or("HOME unset"));
    std::string refusal;
    auto found = with_account_home(
        [&] {
          set_environment("HOME", c.home);
          ::unsetenv("XDG_DATA_HOME");
          // XDG_DATA_HOME is unset and XDG_CONFIG_HOME is relative, so neither variable is used
          // and both data folders follow the chosen home.
          set_environment("XDG_CONFIG_HOME", "relative/config");
          return shown(home_folder()) + " " + shown(local_app_data_folder()) + " " + shown(roaming_app_data_folder()) +
                 " | " + joined(home_folders());
        },
        refusal);
    // Skipping in the first case ends the whole test, since every case needs the same namespace.
    if (!found) GTEST_SKIP() << "needs a mount namespace of its own for a password database of its own: " << refusal;
    EXPECT_EQ(*found, c.expected);
  }
}

TEST(KnownFolders, AnAccountWithoutAnEntryAndWithoutHomeHasNoDataFolder) {
  // Switching to a user id the password database does not know needs root.
  if (::getuid() != 0) GTEST_SKIP() << "only root can become a user the password database does not know";
  auto found = qw::testing::run_in_child(
      [] {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        // With no HOME and no entry there is no home to derive folders from, so both folders are
        // absent and home_folders is empty.
        return shown(local_app_data_folder()) + " " + shown(roaming_app_data_folder()) + " " +
               std::to_string(home_folders().size());
      },
      {.as_user = 54321});
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, "none none 0");
}

TEST(KnownFolders, XdgBaseFoldersAreWhereTheVariablesPutThemAndAtTheirDefaultPlaces) {
  std::string refusal;
  auto found = with_account_home(
      [] {
        ::setenv("HOME", "/users/player", 1);
        ::setenv("XDG_DATA_HOME", "/xdg/data/", 1);
        ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
        ::unsetenv("XDG_CACHE_HOME");
        ::setenv("XDG_STATE_HOME", "/srv/state", 1);
        ::setenv("XDG_RUNTIME_DIR", "/run/elsewhere", 1);
        ::setenv("XDG_DATA_DIRS", "/opt/share:relative:/var/lib/flatpak/exports/share/", 1);
        ::unsetenv("XDG_CONFIG_DIRS");
        // Traced against the expected text: an absolute variable comes first, kept as written with
        // its trailing slash, then the default under HOME and under the account home. Relative
        // XDG_CONFIG_HOME and unset XDG_CACHE_HOME give only the defaults, and .local/bin has no
        // variable. XDG_DATA_DIRS gives /usr/local/share and /usr/share, then its absolute entries
        // with "relative" dropped. Unset XDG_CONFIG_DIRS gives /etc/xdg.
        return joined(xdg_base_folders());
      },
      refusal);
  if (!found) GTEST_SKIP() << "needs a mount namespace of its own for a password database of its own: " << refusal;
  // Used for the runtime folder's default, /run/user/<uid>, listed after XDG_RUNTIME_DIR.
  const std::string uid = std::to_string(::getuid());
  EXPECT_EQ(*found,
            "/xdg/data/\n/users/player/.local/share\n/accounts/player/.local/share\n"
            "/users/player/.config\n/accounts/player/.config\n"
            "/users/player/.cache\n/accounts/player/.cache\n"
            "/srv/state\n/users/player/.local/state\n/accounts/player/.local/state\n"
            "/users/player/.local/bin\n/accounts/player/.local/bin\n"
            "/run/elsewhere\n/run/user/" +
                uid +
                "\n"
                "/usr/local/share\n/usr/share\n/opt/share\n/var/lib/flatpak/exports/share/\n/etc/xdg\n");
}

TEST(KnownFolders, UserFoldersAreWhereUserDirsNamesThemAndUnderTheirDefaultNames) {
  TempFolder root;
  const fs::path home = root / "home";
  const fs::path config = root / "config";
  // Each line tests the parser with a different input: a non-ASCII name, an absolute path, leading
  // spaces with escaped quotes, "$HOMEless", a relative path, an unclosed quote, an unquoted value
  // and a bare "$HOME/".
  write_file(config / "user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_DOCUMENTS_DIR=\"$HOME/Мои документы\"\n"
             "XDG_DOWNLOAD_DIR=\"/mnt/data/downloads\"\n"
             "  XDG_MUSIC_DIR=\"$HOME/a \\\"quoted\\\" name\"\n"
             "XDG_VIDEOS_DIR=\"$HOMEless\"\n"
             "XDG_PICTURES_DIR=\"relative/pictures\"\n"
             "XDG_TEMPLATES_DIR=\"$HOME/unclosed\n"
             "XDG_PUBLICSHARE_DIR=$HOME/unquoted\n"
             "XDG_DESKTOP_DIR=\"$HOME/\"\n");
  // A second file in the home's default config folder. The expected text shows that its entry is
  // read too, even though XDG_CONFIG_HOME points elsewhere.
  write_file(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Default config's documents\"\n");
  std::string refusal;
  auto found = with_account_home(
      [&] {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        return joined(user_special_folders());
      },
      refusal);
  if (!found) GTEST_SKIP() << "needs a mount namespace of its own for a password database of its own: " << refusal;
  std::string expected;
  // Entries accepted from the XDG_CONFIG_HOME file come first, in file order, with each $HOME
  // entry under HOME and then under the account home. The "$HOMEless", relative, unclosed and
  // unquoted lines give nothing.
  for (const fs::path& at : {home, fs::path(kAccountHome)}) expected += (at / "Мои документы").string() + "\n";
  expected += "/mnt/data/downloads\n";
  for (const fs::path& at : {home, fs::path(kAccountHome)}) expected += (at / "a \"quoted\" name").string() + "\n";
  // "$HOME/" gives each home itself.
  for (const fs::path& at : {home, fs::path(kAccountHome)}) expected += at.string() + "\n";
  for (const fs::path& at : {home, fs::path(kAccountHome)}) {
    expected += (at / "Default config's documents").string() + "\n";
  }
  // The default folder names come last, the English ones and then the Russian ones, under each
  // home.
  for (const fs::path& at : {home, fs::path(kAccountHome)}) {
    for (const char* name :
         {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Public", "Templates", "Videos", "Рабочий стол",
          "Документы", "Загрузки", "Музыка", "Изображения", "Общедоступные", "Шаблоны", "Видео"}) {
      expected += (at / name).string() + "\n";
    }
  }
  EXPECT_EQ(*found, expected);
}

TEST(KnownFolders, SearchPathFoldersAreTheAbsoluteEntriesOfPath) {
  // Run in a child, so the changed PATH cannot leak into later tests.
  auto found = qw::testing::run_in_child([] {
    ::setenv("PATH", ":/usr/local/bin:relative/bin:/opt/tools/../bin/:/usr/local/bin", 1);
    return joined(search_path_folders());
  });
  ASSERT_TRUE(found.ok()) << found.error();
  // The empty and relative entries are dropped, "/opt/tools/../bin/" is normalised to /opt/bin/,
  // and the second /usr/local/bin is not repeated.
  EXPECT_EQ(*found, "/usr/local/bin\n/opt/bin/\n");
}

TEST(KnownFolders, MountPointsAreTheSystemsListDecoded) {
  if (auto refused = qw::testing::own_mount_namespace_refusal()) {
    GTEST_SKIP() << "needs a mount namespace of its own to mount a disk: " << *refused;
  }
  TempFolder root;
  const fs::path disk = root / "a disk\twith \\ odd\nname";
  // Spaces, tabs, backslashes and newlines are written as a backslash and three octal digits, the
  // form of the system's mount list.
  EXPECT_EQ(mount_list_text(disk), root.path().string() + "/a\\040disk\\011with\\040\\134\\040odd\\012name");
  auto found = qw::testing::run_in_child(
      [&] {
        // A one-megabyte disk, mounted only in the child's own namespace, so the parent's mounts
        // are untouched.
        if (auto mounted = qw::testing::mount_small_disk(disk, 1024 * 1024); !mounted) return mounted.error();
        const Paths points = mount_points();
        // Compared as the exact path, so mount_points must decode every escape back to the
        // original name.
        const bool listed = std::find(points.begin(), points.end(), disk) != points.end();
        const bool root_listed = std::find(points.begin(), points.end(), fs::path("/")) != points.end();
        return std::string(listed ? "listed" : "missing") + (root_listed ? ", / listed" : ", / missing");
      },
      {.own_mount_namespace = true});
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, "listed, / listed");
}

}  // namespace
}  // namespace qw::platform
