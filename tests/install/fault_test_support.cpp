/*
 * Builds, for each road, a small client published in two versions on the local publisher, and
 * provides the checks that fault tests share. The PublishedClient constructor makes the manifests
 * for the road, records which 2.0.0 download a test will break (faulted_path and faulted_body),
 * serves that download intact through repair(), then confirms with choose_road that an update from
 * 1.0.0 takes the intended road. StateFiles captures installed.json and settings.json before a
 * failing install. expect_state_files_whole and expect_installed judge what is left afterwards.
 */
#include "fault_test_support.hpp"

#include <gtest/gtest.h>

#include <random>

#include "install/client_scan.hpp"
#include "install/install_test_support.hpp"
#include "manifest/validation.hpp"
#include "state/settings.hpp"
#include "state/sha256.hpp"
#include "support/temp_folder.hpp"
#include "update_test_support.hpp"

namespace qw::install::testing {
namespace fs = std::filesystem;
using qw::testing::read_file;
using qw::testing::ServedResponse;

namespace {

// The second version's large files are twice as large: even written over the
// first version's in place, they need more room than those gave back.
constexpr std::size_t kLargeFileBytes = 64 * 1024;

// Version 1 has a 64 KiB a.pak and b.pak made from seeds 11 and 12. Version 2 doubles them to 128
// KiB with seeds 21 and 22. game.exe is identical in both, so only the two large files change.
Files client_files(unsigned version) {
  return {{"game.exe", "the entry point, the same in both versions"},
          {"data/a.pak", incompressible(kLargeFileBytes * version, 10 * version + 1)},
          {"data/b.pak", incompressible(kLargeFileBytes * version, 10 * version + 2)}};
}

// Serves the archive of the files as the manifest's package.
manifest::LauncherManifest package_manifest(qw::testing::PublisherServer& server, const std::string& version,
                                            const Files& files, std::string* archive_out = nullptr) {
  // The digest and size come from the archive's actual bytes, so the install's checks pass against
  // what /client-<version>.zip serves.
  manifest::LauncherManifest manifest = bare_manifest(server, version);
  std::string archive = zip_archive(files);
  manifest.package_sha256 = state::sha256_hex(archive);
  manifest.package_size = archive.size();
  server.serve("/client-" + version + ".zip", body(archive));
  if (archive_out) *archive_out = std::move(archive);
  return manifest;
}

// Serves each file under /files/<version>/<name> and lists its digest and size through file_entry.
manifest::LauncherManifest per_file_manifest(qw::testing::PublisherServer& server, const std::string& version,
                                             const Files& files) {
  manifest::LauncherManifest manifest = bare_manifest(server, version);
  manifest::FileManifest file_manifest{server.url("/files/" + version + "/"), {}};
  for (const auto& [name, content] : files) {
    file_manifest.files.push_back(file_entry(name, content));
    server.serve("/files/" + version + "/" + name, body(content));
  }
  manifest.packages["default"] = {manifest.package_url, manifest.package_sha256, 0, manifest.entry_point, {},
                                  file_manifest};
  return manifest;
}

}  // namespace

// Returns "" for a value outside the three roads.
const char* road_name(Road road) {
  switch (road) {
    case Road::FullPackage: return "full package";
    case Road::Patch: return "patch";
    case Road::PerFile: return "per-file";
  }
  return "";
}

// A fixed seed gives the same bytes on every run. Each byte is the low 8 bits of one mt19937 draw.
std::string incompressible(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Writes the ZIP into a temporary folder and returns its bytes.
std::string zip_archive(const Files& files) {
  qw::testing::TempFolder folder;
  std::vector<qw::testing::ZipEntry> entries;
  for (const auto& [name, content] : files) entries.push_back({name, content});
  qw::testing::write_zip(folder / "archive.zip", entries);
  return read_file(folder / "archive.zip");
}

// first_files and second_files are initialised before the body runs, so the switch can build
// manifests from them.
PublishedClient::PublishedClient(qw::testing::PublisherServer& server, Road road)
    : first_files(client_files(1)), second_files(client_files(2)), server_(server) {
  switch (road) {
    case Road::FullPackage:
      first = package_manifest(server, "1.0.0", first_files);
      second = package_manifest(server, "2.0.0", second_files, &faulted_body);
      faulted_path = "/client-2.0.0.zip";
      break;
    // The patch holds only the two changed files (entries 1 and 2 of version 2) and is declared as
    // coming from 1.0.0. The 2.0.0 package is still served alongside it.
    case Road::Patch: {
      first = package_manifest(server, "1.0.0", first_files);
      second = package_manifest(server, "2.0.0", second_files);
      faulted_body = zip_archive({second_files[1], second_files[2]});
      faulted_path = "/patch-1.0.0-2.0.0.zip";
      second.patches = {{"1.0.0", server.url(faulted_path), state::sha256_hex(faulted_body), faulted_body.size()}};
      break;
    }
    case Road::PerFile:
      first = per_file_manifest(server, "1.0.0", first_files);
      second = per_file_manifest(server, "2.0.0", second_files);
      // On the per-file road, the faulted download is 2.0.0's b.pak, the second changed file.
      faulted_path = "/files/2.0.0/data/b.pak";
      faulted_body = second_files[2].second;
      break;
  }
  // On the patch road, this is the only place the patch archive gets served. On the other roads,
  // it serves faulted_path again with its intact bytes.
  repair();
  EXPECT_EQ(update_road().road, road) << "the two versions do not take the " << road_name(road) << " road";
}

void PublishedClient::repair() const { server_.serve(faulted_path, body(faulted_body)); }

// Pretends 1.0.0 is installed and asks choose_road which road an Install would take to the second
// manifest. choose_package must succeed for that.
RoadChoice PublishedClient::update_road() const {
  state::InstalledState installed;
  installed.version = first.version;
  auto package = manifest::choose_package(second);
  EXPECT_TRUE(package.ok());
  return choose_road(second, package->get(), installed, Asker::Install);
}

std::map<std::string, std::string> folder_digests(const fs::path& folder) {
  std::map<std::string, std::string> digests;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    auto digest = state::sha256_file_hex(item.path());
    // If hashing fails, the error text becomes the value, so a broken file still makes the map
    // differ from a good one.
    digests[fs::relative(item.path(), folder).generic_string()] = digest ? *digest : digest.error();
  }
  return digests;
}

StateFiles StateFiles::read(const fs::path& data_dir) {
  return {read_file(data_dir / "installed.json"), read_file(data_dir / "settings.json")};
}

void save_settings_for(const fs::path& data_dir, const fs::path& install_dir) {
  // The second settings field is left empty.
  ASSERT_TRUE(state::save_settings_file(data_dir / "settings.json", {install_dir.string(), ""}).ok());
}

// The check is byte equality with the snapshot, plus a parse of each file, so a file that is
// rewritten but still valid also fails.
void expect_state_files_whole(const fs::path& data_dir, const StateFiles& before) {
  EXPECT_EQ(StateFiles::read(data_dir), before);
  EXPECT_TRUE(state::parse_installed_state_text(read_file(data_dir / "installed.json")).ok());
  EXPECT_TRUE(state::parse_settings_text(read_file(data_dir / "settings.json")).ok());
}

void expect_installed(const fs::path& install_dir, const manifest::LauncherManifest& manifest, const Files& files) {
  // Reads the record from the default data location, which the tests' isolated home provides. Then
  // it compares each listed file and requires the health check to report "ok" with no missing or
  // modified files.
  auto record = state::load_installed_state();
  ASSERT_TRUE(record.ok() && record->has_value());
  EXPECT_EQ((*record)->version, manifest.version);
  for (const auto& [name, content] : files) EXPECT_TRUE(read_file(install_dir / name) == content) << name;
  auto health = inspect_client("");
  ASSERT_TRUE(health.ok()) << health.error();
  EXPECT_EQ(health->status, "ok") << health->message;
  EXPECT_EQ(health->missing + health->modified, 0u);
}

}  // namespace qw::install::testing
