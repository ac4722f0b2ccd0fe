// The releases a soak road installs: an old client that the road starts from
// and a new one it updates to, served by the local publisher as signed
// manifests, ZIP packages, a patch and per-file downloads.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "install/road_choice.hpp"
#include "support/publisher_server.hpp"

namespace qw::soak {

using install::Road;

std::string road_name(Road road);

// Relative name to content.
using ClientFiles = std::map<std::string, std::string>;

struct RoadReleases {
  Road road;
  std::string old_manifest_url;  // 1.0.0
  std::string new_manifest_url;  // 2.0.0
  ClientFiles old_files;
  ClientFiles new_files;             // what the folder holds once the update is through
  std::set<std::string> dropped;     // old names the update must remove
  std::uint64_t download_bytes = 0;  // what the update fetches from nothing cached
};

// Builds the two releases of the road (archives in the scratch folder) and
// serves them below /<road name>/. `scale` multiplies every file size.
Result<RoadReleases> serve_road(Road road, testing::PublisherServer& server, const std::filesystem::path& scratch,
                                double scale);

}  // namespace qw::soak
