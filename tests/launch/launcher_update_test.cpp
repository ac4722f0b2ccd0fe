/*
 * Checks two update choices as tables of cases. launcher_update_file_name names the downloaded
 * file from its address, falling back to a fixed name when the address gives no usable segment.
 * choose_update_road reads a file's name and first bytes to pick between replacing the launcher
 * and running an installer.
 */
#include "launch/launcher_update.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.hpp"

namespace qw::launch {
namespace {

namespace fs = std::filesystem;
using qw::testing::write_file;

TEST(LauncherUpdateFileName, IsTheLastPathSegmentAsTheParserWritesItOrTheFallback) {
  struct Case {
    const char* url;
    const char* name;
  };
  // The last segment loses its query and fragment, and a space is written as %20. Percent escapes
  // are not decoded. A missing or empty segment, a name with "..", and a segment exactly "files"
  // give the fallback, while "Files" is kept, so that comparison is case-sensitive.
  const Case cases[] = {
      {"https://cdn.qw.example/files/QuenwickLauncher-2.0", "QuenwickLauncher-2.0"},
      {"https://cdn.qw.example/files/Quenwick-2.0-x86_64.AppImage?sig=ab/c#part", "Quenwick-2.0-x86_64.AppImage"},
      {"https://cdn.qw.example/files/Quenwick Launcher 2", "Quenwick%20Launcher%202"},
      {"https://cdn.qw.example/files/%20", "%20"},  // escapes are not decoded, so not blank
      {"https://cdn.qw.example/files/", "QuenwickLauncherUpdate"},
      {"https://cdn.qw.example", "QuenwickLauncherUpdate"},
      {"no address at all", "QuenwickLauncherUpdate"},
      {"", "QuenwickLauncherUpdate"},
      {"https://cdn.qw.example/files/Quenwick..2", "QuenwickLauncherUpdate"},
      {"https://cdn.qw.example/files/..", "QuenwickLauncherUpdate"},
      {"https://cdn.qw.example/dl/files", "QuenwickLauncherUpdate"},  // the per-file cache folder's name
      {"https://cdn.qw.example/dl/files?v=2", "QuenwickLauncherUpdate"},
      {"https://cdn.qw.example/dl/Files", "Files"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcher_update_file_name(c.url), c.name) << c.url;
  }
}

TEST(LauncherUpdateRoad, IsSelfReplacementOnlyForAnElfProgramWhoseNameNamesNoInstaller) {
  // Begins with the ELF magic, followed by zero padding.
  const std::string elf = std::string(
                              "\x7F"
                              "ELF\x02\x01\x01",
                              7) +
                          std::string(64, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    UpdateRoad road;
  };
  // ELF bytes take the self-replacement road unless the name holds Setup, INSTALLER or uninstall
  // in any case. A zip, a shell script and an empty file take the installer road whatever their
  // names.
  const Case cases[] = {
      {"QuenwickLauncher-2.0", elf, UpdateRoad::SelfReplacement},
      {"Quenwick-2.0-x86_64.AppImage", elf, UpdateRoad::SelfReplacement},
      {"QuenwickLauncherUpdate", elf, UpdateRoad::SelfReplacement},
      {"QuenwickSetup", elf, UpdateRoad::Installer},
      {"Quenwick_INSTALLER-2.0", elf, UpdateRoad::Installer},
      {"uninstall", elf, UpdateRoad::Installer},
      {"QuenwickLauncher.zip", "PK\x03\x04 not a program", UpdateRoad::Installer},
      {"QuenwickLauncher.sh", "#!/bin/sh\n", UpdateRoad::Installer},
      {"QuenwickLauncher-empty", "", UpdateRoad::Installer},
  };
  qw::testing::TempFolder folder;
  for (const auto& c : cases) {
    write_file(folder / c.name, c.bytes);
    EXPECT_EQ(choose_update_road(folder / c.name), c.road) << c.name;
  }
  // A file that does not exist also falls back to the installer road.
  EXPECT_EQ(choose_update_road(folder / "missing"), UpdateRoad::Installer);
}

}  // namespace
}  // namespace qw::launch
