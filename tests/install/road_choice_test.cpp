/*
 * Table-driven check of choose_road: each case builds a package, with or without a file manifest,
 * plus an installed record, then checks the road picked and the download it describes. The cases
 * fix the order of precedence. A file manifest wins over any patch. A patch whose source version
 * equals the record's, byte for byte, comes next. The full package is the fallback. An estimate
 * also falls back to the package when the record already holds the manifest's own version.
 */
#include "install/road_choice.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "install/cached_download.hpp"

namespace qw::install {
namespace {

using manifest::LauncherManifest;
using manifest::LauncherPackage;

LauncherManifest manifest_of_version(const std::string& version) {
  LauncherManifest m;
  m.version = version;
  // Two patches share the source version 1.0.0, so the cases can show that the first one listed is
  // taken; the third starts at 2.0.0, the manifest's own version.
  m.patches = {{"1.0.0", "https://cdn.example/first.zip", std::string(64, '1'), 10},
               {"1.0.0", "https://cdn.example/second.zip", std::string(64, '2'), 20},
               {"2.0.0", "https://cdn.example/same.zip", std::string(64, '3'), 30}};
  return m;
}

LauncherPackage archive_package() {
  LauncherPackage package;
  package.package_url = "https://cdn.example/client.zip";
  package.package_sha256 = std::string(64, 'a');
  return package;
}

std::optional<state::InstalledState> record_of_version(const char* version) {
  // A null version means no installed record, which must lead to the full package.
  if (version == nullptr) return std::nullopt;
  state::InstalledState record;
  record.version = version;
  return record;
}

TEST(ChooseRoad, TestsFileManifestThenPatchFromTheInstalledVersionThenFullPackage) {
  struct Case {
    const char* what;
    bool file_manifest;
    const char* installed;  // null: no counted record
    Asker asker;
    Road road;
    std::string cache_name;  // of the patch or package download
  };
  const std::vector<Case> cases = {
      {"file manifest beats a patch", true, "1.0.0", Asker::Install, Road::PerFile, ""},
      {"first patch from the installed version", false, "1.0.0", Asker::Install, Road::Patch,
       "QuenwickPatch-1.0.0-2.0.0.zip"},
      {"the estimate takes the same patch", false, "1.0.0", Asker::Estimate, Road::Patch,
       "QuenwickPatch-1.0.0-2.0.0.zip"},
      {"no patch from the version", false, "0.9.0", Asker::Install, Road::FullPackage, "QuenwickClient-2.0.0.zip"},
      {"no record", false, nullptr, Asker::Install, Road::FullPackage, "QuenwickClient-2.0.0.zip"},
      {"version compared byte for byte", false, "1.0.0 ", Asker::Install, Road::FullPackage,
       "QuenwickClient-2.0.0.zip"},
      // The install looks at fromVersion alone; the estimate reports the package.
      {"install: a patch from the manifest's own version", false, "2.0.0", Asker::Install, Road::Patch,
       "QuenwickPatch-2.0.0-2.0.0.zip"},
      {"estimate: the manifest's own version", false, "2.0.0", Asker::Estimate, Road::FullPackage,
       "QuenwickClient-2.0.0.zip"},
  };
  const LauncherManifest manifest = manifest_of_version("2.0.0");
  for (const auto& c : cases) {
    LauncherPackage package = archive_package();
    // An empty file list is enough here: the choice depends only on whether a file manifest is
    // present.
    if (c.file_manifest) package.file_manifest = manifest::FileManifest{"https://cdn.example/files/", {}};
    const RoadChoice choice = choose_road(manifest, package, record_of_version(c.installed), c.asker);
    EXPECT_EQ(choice.road, c.road) << c.what;
    EXPECT_EQ(choice.download.cache_name, c.cache_name) << c.what;
    // The choice holds a pointer into the package passed in, not a copy, so the package must
    // outlive the choice.
    EXPECT_EQ(choice.file_manifest, c.file_manifest ? &*package.file_manifest : nullptr) << c.what;
    switch (c.road) {
      case Road::PerFile: break;
      case Road::Patch:
        ASSERT_NE(choice.patch, nullptr) << c.what;
        // For 1.0.0 the expected pointer is patches[0], not patches[1], and for 2.0.0 it is
        // patches[2]; the choice points into the manifest's own patch list.
        EXPECT_EQ(choice.patch, c.installed == std::string("1.0.0") ? &manifest.patches[0] : &manifest.patches[2])
            << c.what;
        EXPECT_EQ(choice.download.label, kClientPatchLabel) << c.what;
        EXPECT_EQ(choice.download.source, choice.patch->patch_url) << c.what;
        EXPECT_EQ(choice.download.expected_sha256, choice.patch->patch_sha256) << c.what;
        break;
      case Road::FullPackage:
        EXPECT_EQ(choice.patch, nullptr) << c.what;
        EXPECT_EQ(choice.download.label, kClientPackageLabel) << c.what;
        EXPECT_EQ(choice.download.source, package.package_url) << c.what;
        EXPECT_EQ(choice.download.expected_sha256, package.package_sha256) << c.what;
        break;
    }
  }
}

}  // namespace
}  // namespace qw::install
