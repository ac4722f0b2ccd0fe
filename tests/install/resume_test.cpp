// A download that broke off goes on from the bytes it kept, on both roads:
// the package road in its next call, the per-file road in its next attempt.
// Every answer to the resumed request is met as the server gives it, and the
// digest of the whole file decides.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fault_test_support.hpp"
#include "install/cached_download.hpp"
#include "install/file_update.hpp"
#include "install/partial_download.hpp"
#include "state/sha256.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"
#include "update_test_support.hpp"

namespace qw::install {
namespace {

namespace fs = std::filesystem;
using qw::testing::Delivery;
using qw::testing::read_file;
using qw::testing::ServedResponse;
using testing::incompressible;

constexpr std::size_t kBodyBytes = 300 * 1024;
constexpr std::size_t kCut = 100 * 1024;
const std::string kPath = "/client/data.bin";
const std::string kKey = "data/data.bin";
const std::string kPackageName = "QuenwickClient-1.0.0.zip";

enum class Road { Package, PerFile };

const char* road_name(Road road) { return road == Road::Package ? "Package" : "PerFile"; }

ServedResponse served(std::string body, std::string etag = "\"v1\"") {
  ServedResponse response;
  response.body = std::move(body);
  response.etag = std::move(etag);
  return response;
}

ServedResponse cut(ServedResponse response, std::size_t at = kCut) {
  response.drop_after_bytes = at;
  return response;
}

// One road's download of the one file, into a cache of its own.
struct Scene {
  explicit Scene(Road road) : road(road) {}

  Status download(const std::string& expected_content) {
    if (road == Road::Package) {
      auto path = cached_download(
          sink, cache.path(),
          {kPackageName, std::string(kClientPackageLabel), server.url(kPath), state::sha256_hex(expected_content)});
      if (!path) return std::move(path).take_error();
      return success();
    }
    manifest::FileManifest files{server.url("/client/"),
                                 {testing::file_entry(kKey, expected_content, server.url(kPath))}};
    return download_missing_files(sink, cache.path(), game.path(), files, files.files);
  }
  // Where the file lands once it passed its check.
  fs::path result(const std::string& expected_content) const {
    if (road == Road::Package) return cache / kPackageName;
    return cache / update_cache_name(state::sha256_hex(expected_content), kKey);
  }
  fs::path partial(const std::string& expected_content) const {
    return partial_path_for(road == Road::Package ? cache / kPackageName : result(expected_content));
  }
  std::set<std::string> cache_names() const {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(cache.path())) names.insert(item.path().filename().string());
    return names;
  }
  // The Range and If-Range headers of each request of the file, in order ("" for none).
  std::vector<std::pair<std::string, std::string>> ranges_asked() const {
    std::vector<std::pair<std::string, std::string>> asked;
    for (const auto& request : server.requests()) {
      if (request.path != kPath) continue;
      auto header = [&](const char* name) {
        auto found = request.headers.find(name);
        return found == request.headers.end() ? std::string() : found->second;
      };
      asked.emplace_back(header("Range"), header("If-Range"));
    }
    return asked;
  }

  Road road;
  qw::testing::IsolatedDataHome home;
  qw::testing::NoProxyEnvironment no_proxy;
  qw::testing::PublisherServer server;
  qw::testing::TempFolder cache;
  qw::testing::TempFolder game;
  testing::RecordingSink sink;
};

// The package road tries once a call, the per-file road four times a call:
// the attempt after the break is the package road's second call and the
// per-file road's second attempt within its first call.
Status download_past_the_break(Scene& scene, const std::string& expected_content) {
  if (scene.road == Road::Package) {
    auto broken = scene.download(expected_content);
    EXPECT_FALSE(broken.ok()) << "the first call was meant to break off";
  }
  return scene.download(expected_content);
}

const std::string kOld = incompressible(kBodyBytes, 1);
const std::string kNew = incompressible(kBodyBytes, 2);
const std::string kFrom = "bytes=" + std::to_string(kCut) + "-";

struct ResumeCase {
  std::string name;
  std::vector<ServedResponse> responses;  // the answers in turn; the first breaks off
  // The Range and If-Range headers of every request after the first.
  std::vector<std::pair<std::string, std::string>> asked;
  // The file's bytes once it passed its check; nullopt: refused, its digest that of `received`.
  std::optional<std::string> landed;
  std::string received;
};

ServedResponse whole_206_to_a_range() {
  // A server that sends the whole file as a part when asked for the rest.
  ServedResponse response = served(kOld);
  response.status = 206;
  response.headers = {
      {"Content-Range", "bytes 0-" + std::to_string(kBodyBytes - 1) + "/" + std::to_string(kBodyBytes)}};
  return response;
}

ServedResponse rest_of_a_longer_file() {
  ServedResponse response = served(kOld.substr(kCut) + "more");
  response.status = 206;
  response.headers = {{"Content-Range", "bytes " + std::to_string(kCut) + "-" + std::to_string(kBodyBytes + 3) + "/" +
                                            std::to_string(kBodyBytes + 4)}};
  return response;
}

const std::vector<ResumeCase>& resume_cases() {
  static const std::vector<ResumeCase> cases = [] {
    ServedResponse dated = served(kOld, "");
    dated.last_modified = "Wed, 21 Oct 2026 07:28:00 GMT";
    ServedResponse ignoring = served(kOld);
    ignoring.ignores_range = true;
    // Every byte arrived, but the chunked body never ended.
    ServedResponse all_but_the_end = served(kOld);
    all_but_the_end.delivery = Delivery::Chunked;
    all_but_the_end.drop_after_bytes = kBodyBytes;
    return std::vector<ResumeCase>{
        {"TheRestIsAppendedWhenTheETagStillHolds", {cut(served(kOld)), served(kOld)}, {{kFrom, "\"v1\""}}, kOld, kOld},
        {"TheRestIsAppendedWhenTheDateStillHolds", {cut(dated), dated}, {{kFrom, dated.last_modified}}, kOld, kOld},
        {"AServerThatIgnoresRangesSendsTheWholeFileAgain", {cut(ignoring), ignoring}, {{kFrom, "\"v1\""}}, kOld, kOld},
        // Without a validator a changed file could not be told: no resume is tried.
        {"AWeakETagStartsOver", {cut(served(kOld, "W/\"v1\"")), served(kOld, "W/\"v1\"")}, {{"", ""}}, kOld, kOld},
        {"NoValidatorStartsOver", {cut(served(kOld, "")), served(kOld, "")}, {{"", ""}}, kOld, kOld},
        // The changed file comes whole, never spliced onto the old bytes; it is
        // not the file the manifest names, so it is refused.
        {"AFileChangedOnTheServerComesWhole",
         {cut(served(kOld)), served(kNew, "\"v2\"")},
         {{kFrom, "\"v1\""}},
         std::nullopt,
         kNew},
        {"AFileThatIsAlreadyWholeIsCheckedWithoutItsBytesAgain",
         {all_but_the_end, served(kOld)},
         {{"bytes=" + std::to_string(kBodyBytes) + "-", "\"v1\""}},
         kOld,
         kOld},
        {"APartThatStartsElsewhereStartsOver",
         {cut(served(kOld)), whole_206_to_a_range(), served(kOld)},
         {{kFrom, "\"v1\""}, {"", ""}},
         kOld,
         kOld},
        {"APartOfAnotherLengthStartsOver",
         {cut(served(kOld)), rest_of_a_longer_file(), served(kOld)},
         {{kFrom, "\"v1\""}, {"", ""}},
         kOld,
         kOld},
        // A server that changed the file but not its validator: the digest refuses the splice.
        {"ASpliceOfTwoFilesIsRefusedByTheDigest",
         {cut(served(kOld)), served(kNew)},
         {{kFrom, "\"v1\""}},
         std::nullopt,
         kOld.substr(0, kCut) + kNew.substr(kCut)},
    };
  }();
  return cases;
}

struct CaseOnRoad {
  Road road;
  const ResumeCase* resume;
};

void PrintTo(const CaseOnRoad& c, std::ostream* out) { *out << road_name(c.road) << ": " << c.resume->name; }

std::vector<CaseOnRoad> cases_on_roads() {
  std::vector<CaseOnRoad> cases;
  for (Road road : {Road::Package, Road::PerFile}) {
    for (const ResumeCase& resume : resume_cases()) cases.push_back({road, &resume});
  }
  return cases;
}

class Resume : public ::testing::TestWithParam<CaseOnRoad> {};

TEST_P(Resume, TheAnswerToTheResumedRequestDecidesAndTheDigestHasTheLastWord) {
  const ResumeCase& c = *GetParam().resume;
  Scene scene(GetParam().road);
  scene.server.serve_sequence(kPath, c.responses);
  auto status = download_past_the_break(scene, kOld);

  auto asked = scene.ranges_asked();
  ASSERT_EQ(asked.size(), c.asked.size() + 1);
  EXPECT_EQ(asked.front(), (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(std::vector(asked.begin() + 1, asked.end()), c.asked);
  if (c.landed) {
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(read_file(scene.result(kOld)) == *c.landed);
    // Nothing of the download is left beside what it brought.
    EXPECT_EQ(scene.cache_names(), std::set<std::string>{scene.result(kOld).filename().string()});
    return;
  }
  ASSERT_FALSE(status.ok());
  const std::string expected = state::sha256_hex(kOld);
  const std::string actual = state::sha256_hex(c.received);
  EXPECT_EQ(status.error(),
            scene.road == Road::Package
                ? "SHA256 не совпал. Ожидали " + expected + ", получили " + actual
                : "Файл клиента не прошёл проверку: " + kKey + " (ожидали " + expected + ", получили " + actual + ")");
  // The refused bytes never seed a resume: the next attempt asks for the whole file.
  EXPECT_FALSE(fs::exists(resume_record_path(scene.partial(kOld))));
  scene.server.serve_sequence(kPath, {served(kOld)});
  auto again = scene.download(kOld);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(scene.ranges_asked().back(), (std::pair<std::string, std::string>{"", ""}));
  EXPECT_TRUE(read_file(scene.result(kOld)) == kOld);
}

INSTANTIATE_TEST_SUITE_P(Roads, Resume, ::testing::ValuesIn(cases_on_roads()), [](const auto& info) {
  return std::string(road_name(info.param.road)) + "_" + info.param.resume->name;
});

// An error answer to a resume fails the attempt as before, and the attempt
// after it asks for the whole file: a server that refuses ranges refuses
// every resume, and a player would be stuck.
TEST(ResumeRefused, AnErrorAnswerToTheResumeLeavesTheNextAttemptToStartOver) {
  for (Road road : {Road::Package, Road::PerFile}) {
    SCOPED_TRACE(road_name(road));
    Scene scene(road);
    ServedResponse refused;
    refused.status = 400;
    refused.body = "no ranges here";
    scene.server.serve_sequence(kPath, {cut(served(kOld)), refused, served(kOld)});
    auto status = download_past_the_break(scene, kOld);
    if (road == Road::Package) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), "HTTP status 400 Bad Request for url " + scene.server.url(kPath));
      EXPECT_EQ(scene.cache_names(), std::set<std::string>{});
      status = scene.download(kOld);
    }
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(scene.ranges_asked(),
              (std::vector<std::pair<std::string, std::string>>{{"", ""}, {kFrom, "\"v1\""}, {"", ""}}));
    EXPECT_TRUE(read_file(scene.result(kOld)) == kOld);
  }
}

// The package road's bar goes on from the share already kept, not from its start.
TEST(ResumeProgress, AResumedPackageReportsFromTheBytesItKept) {
  Scene scene(Road::Package);
  scene.server.serve_sequence(kPath, {cut(served(kOld)), served(kOld)});
  ASSERT_FALSE(scene.download(kOld).ok());
  // What arrived is kept, with the record that lets the next call resume.
  EXPECT_EQ(fs::file_size(scene.partial(kOld)), kCut);
  EXPECT_TRUE(fs::exists(resume_record_path(scene.partial(kOld))));
  scene.sink.clear();
  ASSERT_TRUE(scene.download(kOld).ok());
  auto events = scene.sink.events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), testing::event("download", 10, "Скачиваем пакет клиента"));
  EXPECT_EQ(events[1].message, "Скачиваем клиент");
  EXPECT_GE(events[1].percent, 10 + static_cast<int>(58 * kCut / kBodyBytes));
  EXPECT_EQ(events[events.size() - 2], testing::event("download", 68, "Скачиваем клиент"));
}

}  // namespace
}  // namespace qw::install
