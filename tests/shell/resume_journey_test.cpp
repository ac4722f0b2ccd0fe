// A player's dropped download against Debian's nginx: the headless driver is
// killed while nginx sends a large file, and the next run goes on from the
// bytes it kept, on the package road and the per-file road, whatever the
// server now answers (the rest, the whole file again, a changed file).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "install/file_update.hpp"
#include "install/partial_download.hpp"
#include "manifest/manifest.hpp"
#include "shell_test_support.hpp"
#include "state/sha256.hpp"
#include "support/child_process.hpp"
#include "support/nginx_server.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"
#include "support/zip_writer.hpp"

namespace qw::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qw::testing::NginxRequest;
using qw::testing::NginxServer;

// The per-file road's large file and its declared size. On the package road the zip that wraps it
// is somewhat larger, so large_size_ is read from the manifest's packageSize instead.
constexpr std::size_t kLargeBytes = 8 * 1024 * 1024;
// Two seconds for the large file: the kill lands half-way with time to spare.
constexpr std::size_t kRate = 4 * 1024 * 1024;
// This is the upper bound on waiting for half the file to land. If the driver stalls,
// kill_half_way kills it anyway and its own assertions then report the shortfall instead of the
// test hanging.
constexpr auto kKillPatience = std::chrono::seconds(60);

// Deterministic filler: the same seed always yields the same bytes, so seeds 1 and 2 give the
// first and the republished file different contents. Each byte is the top eight bits of a linear
// congruential state stepped once per byte.
std::string bytes_of(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// A missing file reads as size 0, so the poll in kill_half_way keeps waiting until the partial
// file appears instead of throwing.
std::uintmax_t size_of(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  return error ? 0 : size;
}

// Road says whether the large file travels inside the zip package or as one file of a per-file
// manifest. Server picks the nginx folder and whether the file is republished between the two
// runs.
enum class Road { Package, PerFile };
enum class Server { Honours, IgnoresRanges, ChangesTheFile };

struct JourneyCase {
  Road road;
  Server server;
};

// Gives the gtest parameter name; for example {PerFile, IgnoresRanges} gives
// PerFile_StartsOverWhenTheServerIgnoresRanges. The trailing return is reached only for a value
// outside the enum.
std::string case_name(const JourneyCase& c) {
  std::string road = c.road == Road::Package ? "Package" : "PerFile";
  switch (c.server) {
    case Server::Honours: return road + "_GoesOnWithTheRest";
    case Server::IgnoresRanges: return road + "_StartsOverWhenTheServerIgnoresRanges";
    case Server::ChangesTheFile: return road + "_StartsOverWhenTheFileChangedOnTheServer";
  }
  return road;
}

// Lets gtest print a failing parameter by its case name rather than as raw bytes.
void PrintTo(const JourneyCase& c, std::ostream* out) { *out << case_name(c); }

class ResumeJourney : public ::testing::TestWithParam<JourneyCase> {
 protected:
  // Skips the suite when no nginx program is found. Both locations are throttled to kRate.
  // IgnoresRanges is served from /norange/, the one location with its third field set, and the
  // test later expects a full 200 there for a range request.
  void SetUp() override {
    if (!NginxServer::program()) GTEST_SKIP() << NginxServer::missing_text();
    nginx_.emplace(std::vector<qw::testing::NginxLocation>{{"/slow/", kRate, false}, {"/norange/", kRate, true}});
    folder_ = GetParam().server == Server::IgnoresRanges ? "/norange/" : "/slow/";
  }

  // Publishes the client with this large file and gives its manifest; the
  // partial file is the first publication's.
  json publish(const std::string& large) {
    manifest::LauncherManifest m;
    m.version = "1.0.0";
    m.entry_point = "game.exe";
    // The entries are Stored, so the archive holds the large file's bytes unchanged. The zip's own
    // hash and size go into the manifest.
    if (GetParam().road == Road::Package) {
      const fs::path archive = work_ / "client.zip";
      auto written = qw::testing::write_zip_archive(archive, {{"game.exe", "exe", qw::testing::ZipMethod::Stored},
                                                              {"data/big.bin", large, qw::testing::ZipMethod::Stored}});
      EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error());
      const std::string bytes = qw::testing::read_file(archive);
      large_path_ = folder_ + "client.zip";
      put_changed(large_path_, bytes);
      m.package_url = nginx_->url(large_path_);
      m.package_sha256 = state::sha256_hex(bytes);
      m.package_size = bytes.size();
      // partial_ is fixed by the first publication only. On this road the cache name depends only
      // on the version, which stays 1.0.0, so a republish resumes the same partial zip.
      if (partial_.empty())
        partial_ = install::partial_path_for(home_.data_dir() / "Cache" / "QuenwickClient-1.0.0.zip");
    } else {
      // The large file is served under files/, and the per-file manifest lists both files with
      // their SHA-256 and size.
      large_path_ = folder_ + "files/data/big.bin";
      nginx_->put(folder_ + "files/game.exe", "exe");
      put_changed(large_path_, large);
      m.package_url = nginx_->url("/unused.zip");
      m.package_sha256 = std::string(64, '0');
      manifest::FileManifest files{nginx_->url(folder_ + "files/"),
                                   {{"game.exe", state::sha256_hex("exe"), 3, ""},
                                    {"data/big.bin", state::sha256_hex(large), large.size(), ""}}};
      m.packages["default"] = {m.package_url, m.package_sha256, 0, m.entry_point, {}, files};
      // The partial file's name comes from the first file's hash, and the per-file manifest is not
      // replaced after a republish. The second run therefore looks at this same partial file.
      if (partial_.empty()) {
        partial_ = install::partial_path_for(home_.data_dir() / "Cache" / "files" /
                                             install::update_cache_name(state::sha256_hex(large), "data/big.bin"));
      }
    }
    return manifest::launcher_manifest_json(m);
  }

  // A later version of the file carries a later date, so nginx gives it another ETag.
  void put_changed(const std::string& path, const std::string& bytes) {
    nginx_->put(path, bytes);
    // Each call moves the file's mtime a further hour ahead (versions_ is 1, then 2). A republish
    // therefore gets a different date even when both writes land in the same second.
    fs::last_write_time(nginx_->root() / fs::path(path).relative_path(),
                        fs::file_time_type::clock::now() + std::chrono::hours(++versions_));
  }

  // Builds one request line with id 1, which run_to_the_end looks for among the driver's output.
  // The trailing newline ends the line the driver reads.
  std::string install_request(const json& m) const {
    return json{
               {"id", 1}, {"cmd", "install_update"}, {"args", {{"manifest", m}, {"installDir", game_.path().string()}}}}
               .dump() +
           "\n";
  }

  // Starts the driver on the request and kills it once half the large file is in.
  void kill_half_way(const std::string& input) {
    testing::RunningDriver driver(input);
    const auto deadline = std::chrono::steady_clock::now() + kKillPatience;
    // Polls every 2 ms until the partial file holds at least half. At 4 MiB/s about 8 KiB arrive
    // per poll, so the kill lands close to the midpoint.
    while (size_of(partial_) < large_size_ / 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // False means the driver had already exited by itself, so nothing was cut off.
    ASSERT_TRUE(driver.kill_and_wait()) << "the driver ended before the kill";
    // kept_ is read after the process is dead, so no further write can change it. The resumed
    // request must start at exactly this offset.
    kept_ = size_of(partial_);
    ASSERT_GE(kept_, large_size_ / 2) << "half the file did not arrive in time";
    ASSERT_LT(kept_, large_size_) << "the whole file arrived before the kill";
  }

  // Runs a fresh driver to completion and returns the first stdout line whose id is 1, the answer
  // to the install request. It returns null when the run failed or no such line came; other lines
  // are skipped.
  json run_to_the_end(const std::string& input) const {
    auto run = qw::testing::run_with_input(QW_HEADLESS_DRIVER, {}, input);
    EXPECT_TRUE(run.ok()) << (run.ok() ? "" : run.error());
    if (!run.ok()) return nullptr;
    for (const auto& line : qw::testing::lines_of(run->standard_output)) {
      json parsed = json::parse(line);
      if (parsed.contains("id") && parsed["id"] == 1) return parsed;
    }
    return nullptr;
  }

  // nginx logs a request once its response has ended, the killed one too.
  std::vector<NginxRequest> requests_of_the_large_file(std::size_t count) const {
    // Polls for up to ten seconds, because the killed request's log line can appear only after its
    // response has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto requests = nginx_->requests(large_path_);
    while (requests.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      requests = nginx_->requests(large_path_);
    }
    return requests;
  }

  qw::testing::IsolatedDataHome home_;
  qw::testing::NoProxyEnvironment no_proxy_;
  qw::testing::TempFolder work_;
  qw::testing::TempFolder game_;
  std::optional<NginxServer> nginx_;
  std::string folder_;
  // The server path of the cut download: the zip on the package road, data/big.bin on the per-file
  // road. Logged requests are filtered by it.
  std::string large_path_;
  fs::path partial_;
  // The size of the download that is cut: the zip's size or kLargeBytes.
  std::size_t large_size_ = 0;
  std::uintmax_t kept_ = 0;
  int versions_ = 0;
};

TEST_P(ResumeJourney, AKilledDownloadGoesOnFromTheBytesItKept) {
  const std::string first = bytes_of(kLargeBytes, 1);
  json m = publish(first);
  // On the package road the cut download is the whole zip, so the halfway mark and the expected
  // body sizes use packageSize.
  large_size_ =
      GetParam().road == Road::Package ? static_cast<std::size_t>(m["packageSize"].get<std::uint64_t>()) : kLargeBytes;
  kill_half_way(install_request(m));
  // A failed ASSERT inside kill_half_way only leaves that helper, so the test checks for a fatal
  // failure itself before going on.
  if (HasFatalFailure()) return;
  EXPECT_TRUE(fs::exists(install::resume_record_path(partial_))) << "no record was kept beside the partial file";

  std::string expected = first;
  // The file is republished under the same path with seed 2 and a later mtime. The validator kept
  // from the first run then no longer matches.
  if (GetParam().server == Server::ChangesTheFile) {
    expected = bytes_of(kLargeBytes, 2);
    json changed = publish(expected);
    // The package is published anew under the same name; the per-file
    // manifest still names the old file, which the server no longer has.
    if (GetParam().road == Road::Package) m = changed;
  }
  // The second run shares the data home, so it finds the partial file and its record.
  const json answer = run_to_the_end(install_request(m));

  // Exactly two requests are expected: the one cut by the kill and the resumed one.
  auto requests = requests_of_the_large_file(2);
  ASSERT_EQ(requests.size(), 2u);
  const NginxRequest& killed = requests[0];
  const NginxRequest& resumed = requests[1];
  EXPECT_EQ(killed.range, "");
  // For example, if 4200000 bytes were kept, the resume asks for bytes=4200000-.
  EXPECT_EQ(resumed.range, "bytes=" + std::to_string(kept_) + "-");
  // The resume carries an If-Range validator. A server whose file changed then answers 200 with
  // the whole file instead of a 206 that would be spliced onto the old bytes.
  EXPECT_FALSE(resumed.if_range.empty());
  if (GetParam().server == Server::Honours) {
    EXPECT_EQ(resumed.status, 206);
    EXPECT_EQ(resumed.body_bytes, large_size_ - kept_);
  } else {
    // For both IgnoresRanges and ChangesTheFile the whole download comes again, so the driver must
    // start over rather than append.
    EXPECT_EQ(resumed.status, 200);
    EXPECT_EQ(resumed.body_bytes, GetParam().road == Road::Package
                                      ? static_cast<std::size_t>(m["packageSize"].get<std::uint64_t>())
                                      : kLargeBytes);
  }

  if (GetParam().road == Road::PerFile && GetParam().server == Server::ChangesTheFile) {
    // The changed file came whole, never spliced onto the old bytes, and is not the one the manifest names.
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    // The error text names the first file's hash as expected and the second's as received.
    EXPECT_EQ(answer["error"], "Файл клиента не прошёл проверку: data/big.bin (ожидали " + state::sha256_hex(first) +
                                   ", получили " + state::sha256_hex(expected) + ")");
    return;
  }
  // On success the installed file equals what was last published, and both the partial file and
  // its resume record are gone.
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_TRUE(qw::testing::read_file(game_ / "data" / "big.bin") == expected);
  EXPECT_FALSE(fs::exists(partial_));
  EXPECT_FALSE(fs::exists(install::resume_record_path(partial_)));
}

// Six cases: each road crossed with each server behaviour.
std::vector<JourneyCase> journey_cases() {
  std::vector<JourneyCase> cases;
  for (Road road : {Road::Package, Road::PerFile}) {
    for (Server server : {Server::Honours, Server::IgnoresRanges, Server::ChangesTheFile})
      cases.push_back({road, server});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Nginx, ResumeJourney, ::testing::ValuesIn(journey_cases()),
                         [](const auto& info) { return case_name(info.param); });

}  // namespace
}  // namespace qw::shell
