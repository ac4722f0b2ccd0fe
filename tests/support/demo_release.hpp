// A small game publisher on 127.0.0.1: builds releases of a stand-in game
// client into a folder and serves them, signed with the test key, through
// PublisherServer.
//
// Every release is written below <folder>/releases/<version>/ and served at
// the same relative path; <folder>/manifest.json is the current signed
// manifest, served at /manifest.json. A release holds:
//   - the client: QuenwickClient (the stand-in program, the entry point),
//     QuenwickStandalone.swf at the top level, data/world.pak (the same in
//     every release) and data/release.txt; the .swf and release.txt change
//     with every release, and so do data/level-1.pak to level-4.pak when
//     they are asked for (changing_data_bytes in all, in the proportions 1 to
//     4), so every road has that much to bring;
//   - the full package QuenwickClient-<version>.zip (the program with its
//     Unix execute bit), always present as the top-level package;
//   - on the patch road, QuenwickPatch-<previous>-<version>.zip with the
//     changed files and a patch entry from the previous version;
//   - on the per-file road, files/<path> for every client file and a "default"
//     package with a file manifest whose baseUrl is that files/ folder;
//   - optionally a launcher update entry whose file is served from
//     <folder>/launcher/.
// launchArgs are {"{gameDir}/QuenwickStandalone.swf", "--launcher={launcherVersion}",
// "--stay-until-ended"}: the first names the .swf, so the launch keys are
// added, the last keeps the stand-in running until it is ended.
// POST /launch-session answers {"token": kDemoLaunchToken, "expiresAtUtc":
// null, "launchArgs": []}; POST /security-event answers 200 with "{}".
//
// Usage:
//   auto publisher = DemoPublisher::start({.folder = dir});  // release 0.1.0, full package
//   settings.manifest_source = (*publisher)->manifest_url();
//   (*publisher)->publish_next({.road = ReleaseRoad::Patch});   // 0.2.0
//   (*publisher)->take_down();  (*publisher)->bring_up();       // same port
//
// Not thread-safe: call one DemoPublisher from one thread (the server answers
// requests on its own threads meanwhile). It never touches an install folder,
// so tests may damage installed files freely; of its own files only
// manifest.json is replaced, by each new release.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "platform/file_handle.hpp"
#include "support/publisher_server.hpp"

namespace qw::testing {

inline constexpr std::string_view kDemoLaunchToken = "demo-launch-token";
// The port of the demo tool and the demo build's manifest address.
inline constexpr int kDemoPublisherPort = 47651;

enum class ReleaseRoad { FullPackage, Patch, PerFile };

std::string_view road_name(ReleaseRoad road);  // "full package", "patch", "per-file"

struct LauncherUpdateOffer {
  std::string version;
  std::filesystem::path program;  // served as the update's file, copied into <folder>/launcher/
  bool required = false;
  // Last segment of the download address; empty: "QuenwickLauncher-<version>".
  std::string file_name;
};

struct PublishOptions {
  ReleaseRoad road = ReleaseRoad::FullPackage;
  // Absent: the manifest carries no launcherUpdate.
  std::optional<LauncherUpdateOffer> launcher_update;
};

struct DemoPublisherOptions {
  std::filesystem::path folder;  // created when missing; earlier releases in it are overwritten
  int port = 0;                  // 0: any free port
  PublishOptions first_release;  // release 0.1.0; a patch needs a previous release
  // The stand-in program copied as the client's entry point; empty: the build's qw_stand_in_program.
  std::filesystem::path client_program;
  // The size of the level files together; 0: the client has none.
  std::size_t changing_data_bytes = 0;
  // The rate of the one line that all the client's files (packages, patches,
  // per-file files) share, in bytes a second; 0: as fast as the connection
  // takes them. The manifest and a launcher update never wait for the line.
  std::size_t bytes_per_second = 0;
};

struct DemoRelease {
  std::string version;  // "0.<n>.0" for the n-th release
  ReleaseRoad road = ReleaseRoad::FullPackage;
  // Client file name ("/" separated) to its content, every file of the client.
  std::vector<std::pair<std::string, std::string>> files;
  // Names of the files that differ from the previous release (all of them for the first).
  std::vector<std::string> changed_files;
  nlohmann::json manifest;  // as served, signed
};

class DemoPublisher {
 public:
  // Builds and serves the first release; fails when the folder cannot be
  // written or the port cannot be bound.
  static Result<std::unique_ptr<DemoPublisher>> start(DemoPublisherOptions options);
  ~DemoPublisher();
  DemoPublisher(const DemoPublisher&) = delete;
  DemoPublisher& operator=(const DemoPublisher&) = delete;

  // "http://127.0.0.1:<port>/manifest.json"
  std::string manifest_url() const;
  // "http://127.0.0.1:<port>" followed by the path.
  std::string url(const std::string& path) const;
  int port() const { return port_; }

  // Builds the next release and serves it; its files are served before the
  // new manifest replaces the old one.
  Result<DemoRelease> publish_next(const PublishOptions& options);
  const DemoRelease& current() const { return releases_.back(); }
  const std::vector<DemoRelease>& releases() const { return releases_; }
  // The URL path of a client file of the current release on the per-file road
  // ("/releases/<version>/files/<name>"), to count its requests.
  std::string per_file_path(std::string_view name) const;

  // Stops serving: connections to the port are refused until bring_up().
  void take_down();
  // Serves everything published so far again on the same port.
  Status bring_up();
  bool up() const { return server_ != nullptr; }

  // Every request received, across take-downs, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count(const std::string& path) const;

 private:
  explicit DemoPublisher(DemoPublisherOptions options);
  // Writes the file below the folder and serves it at "/" + relative; a
  // client file is sent at the options' rate.
  enum class Paced { No, AtTheRate };
  Status publish_file(const std::string& relative, std::string bytes, std::string content_type,
                      Paced paced = Paced::No);
  void serve_all();

  DemoPublisherOptions options_;
  int port_ = 0;
  std::unique_ptr<PublisherServer> server_;
  // While down, the port stays bound but not listening: connections are
  // refused and no other test's server can take the port meanwhile.
  platform::FileHandle held_port_;
  std::map<std::string, ServedResponse> routes_;  // URL path to what it answers
  std::vector<RecordedRequest> earlier_requests_;
  std::vector<DemoRelease> releases_;
  std::string client_program_bytes_;
};

}  // namespace qw::testing
