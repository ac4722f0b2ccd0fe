// What the server-fault and disk-fault tests share: a small client published
// in two versions on the local publisher for each road, and the checks that a
// failed install lost nothing and that the same install then completes.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "install/file_update.hpp"
#include "install/road_choice.hpp"
#include "manifest/records.hpp"
#include "state/installed_state.hpp"
#include "support/publisher_server.hpp"

namespace qw::install::testing {

const char* road_name(Road road);

using Files = std::vector<std::pair<std::string, std::string>>;

// Bytes that deflate cannot shrink, so a file takes on disk what its size says.
std::string incompressible(std::size_t size, unsigned seed);

// A ZIP archive of the files, as bytes.
std::string zip_archive(const Files& files);

// Version 1.0.0 of a three-file client and version 2.0.0, which changes the
// two large files and doubles their size, both served on the road's way: a full package, a package
// for 1.0.0 and a patch from it, or file by file. `faulted_path` is the one
// download of 2.0.0 that a test breaks (the package, the patch, or the second
// changed file); every other download is served as it should be.
struct PublishedClient {
  PublishedClient(qw::testing::PublisherServer& server, Road road);

  manifest::LauncherManifest first;
  manifest::LauncherManifest second;
  Files first_files;
  Files second_files;
  std::string faulted_path;
  std::string faulted_body;
  // Serves the faulted download as it should be.
  void repair() const;
  // The road an install of `second` takes over an install of `first`, as the install chooses it.
  RoadChoice update_road() const;

 private:
  qw::testing::PublisherServer& server_;
};

// Every regular file below the folder by its relative "/" name, with its
// SHA-256 (the folder holds a copy of the test program, too large to compare
// byte by byte at every step).
std::map<std::string, std::string> folder_digests(const std::filesystem::path& folder);

// installed.json and settings.json as bytes, taken before a failing install.
struct StateFiles {
  static StateFiles read(const std::filesystem::path& data_dir);
  std::string installed;
  std::string settings;
  bool operator==(const StateFiles&) const = default;
};

// Writes a settings.json naming the folder, as the page would have left it.
void save_settings_for(const std::filesystem::path& data_dir, const std::filesystem::path& install_dir);

// Both state files are still the bytes taken before and still read as records.
void expect_state_files_whole(const std::filesystem::path& data_dir, const StateFiles& before);

// The record is the version's, the folder holds exactly its files, and the
// health check finds nothing missing or changed.
void expect_installed(const std::filesystem::path& install_dir, const manifest::LauncherManifest& manifest,
                      const Files& files);

}  // namespace qw::install::testing
