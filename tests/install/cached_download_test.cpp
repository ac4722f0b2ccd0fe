/*
 * Checks cached_download, which places a package under a given name in a cache folder only after
 * its SHA-256 matches. The fixture runs a local publisher server, an isolated data home whose data
 * folder holds both the Cache folder and the log, and a RecordingSink for progress. The expected
 * flow is as follows. An existing target is hashed first and is either reused or logged as stale
 * and fetched again. A fetch, or a copy for local sources, is written to name + ".download" and
 * only becomes the target when the digest matches. Tests compare progress events, log lines,
 * server request counts and the files left in the cache.
 */
#include "install/cached_download.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "install/install_test_support.hpp"
#include "platform/system_error.hpp"
#include "state/sha256.hpp"
#include "support/log_lines.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"

namespace qw::install {
namespace {
namespace fs = std::filesystem;
using testing::ProgressEvent;

// The expected digest is computed from this body, so a download that delivers it intact passes
// verification.
const std::string kBody(1000, 'q');
const std::string kName = "QuenwickClient-1.2.3.zip";

class CachedDownload : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(cache_); }

  // The request is built from target name, package label, source and expected digest, in that
  // order. Tests pass another name only to probe name checks.
  Result<fs::path> download(const std::string& source, const std::string& digest, const std::string& name = kName) {
    return cached_download(sink_, cache_, {name, std::string(kClientPackageLabel), source, digest});
  }
  // By default the body is sent with a Content-Length, which is the case where chunk progress can
  // be reported.
  void serve_body(const std::string& path, testing::Delivery delivery = testing::Delivery::ContentLength) {
    testing::ServedResponse response;
    response.body = kBody;
    response.delivery = delivery;
    server_.serve(path, response);
  }
  std::vector<std::string> log() const { return testing::logged_messages(home_.data_dir()); }
  fs::path target() const { return cache_ / kName; }
  // The partial download sits beside the target under the same name plus ".download".
  fs::path partial() const { return cache_ / (kName + ".download"); }

  testing::NoProxyEnvironment no_proxy_;
  testing::IsolatedDataHome home_;
  fs::path cache_ = home_.data_dir() / "Cache";
  testing::PublisherServer server_;
  testing::RecordingSink sink_;
  const std::string digest_ = state::sha256_hex(kBody);
};

TEST_F(CachedDownload, NetworkBodyWithKnownLengthReportsEveryChunkAndLandsUnderTheTargetName) {
  testing::ServedResponse response;
  response.body = kBody;
  // The body arrives in pieces of 400, 400 and the remaining 200 bytes. That yields one event per
  // piece, at 400, 800 and 1000 of 1000 bytes, between the start at 10 and verification at 72.
  response.pieces = {400, 400};
  server_.serve("/client.zip", response);

  auto path = download(server_.url("/client.zip"), digest_);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, target());
  EXPECT_EQ(testing::read_file(target()), kBody);
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_EQ(sink_.events(), (std::vector<ProgressEvent>{{"download", 10, "Скачиваем пакет клиента"},
                                                        {"download", 33, "Скачиваем клиент"},
                                                        {"download", 56, "Скачиваем клиент"},
                                                        {"download", 68, "Скачиваем клиент"},
                                                        {"verify", 72, "Проверяем SHA256"}}));
  // The label given in the request is carried into both log lines.
  EXPECT_EQ(log(), (std::vector<std::string>{"cached_download_start label=пакет клиента source=" +
                                                 server_.url("/client.zip") + " target=" + target().string(),
                                             "cached_download_ok label=пакет клиента path=" + target().string()}));
}

TEST_F(CachedDownload, BodyWithoutLengthSendsNoChunkEvents) {
  // Without a known length no chunk progress is sent, only the start and verify events.
  serve_body("/client.zip", testing::Delivery::NoContentLength);
  auto path = download(server_.url("/client.zip"), digest_);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(sink_.events(), (std::vector<ProgressEvent>{{"download", 10, "Скачиваем пакет клиента"},
                                                        {"verify", 72, "Проверяем SHA256"}}));
}

// A leftover partial sits beside a matching target, and the expected digest is given in upper
// case.
TEST_F(CachedDownload, MatchingCachedFileIsReusedWithoutRequestEvenWithALeftoverPartial) {
  testing::write_file(target(), kBody);
  testing::write_file(partial(), "interrupted");
  // Upper-case expected digest: compared ignoring ASCII case.
  std::string upper = digest_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  auto path = download(server_.url("/client.zip"), upper);
  ASSERT_TRUE(path.ok()) << path.error();
  // A matching cached file is reused without any request, and the stale partial is removed.
  EXPECT_EQ(server_.requests().size(), 0u);
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_EQ(sink_.events(), (std::vector<ProgressEvent>{{"verify", 8, "Проверяем уже скачанный пакет клиента"},
                                                        {"download", 70, "Используем уже скачанный пакет клиента"}}));
  EXPECT_EQ(log(), (std::vector<std::string>{"cached_download_hit label=пакет клиента path=" + target().string()}));
}

TEST_F(CachedDownload, StaleCachedFileIsLoggedDeletedAndFetchedAgain) {
  // The target exists but its digest differs, so it must be logged as stale, deleted and
  // downloaded again.
  testing::write_file(target(), "old package of the same version");
  serve_body("/client.zip", testing::Delivery::NoContentLength);

  auto path = download(server_.url("/client.zip"), digest_);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(testing::read_file(target()), kBody);
  EXPECT_EQ(server_.request_count("/client.zip"), 1u);
  EXPECT_EQ(sink_.events(), (std::vector<ProgressEvent>{{"verify", 8, "Проверяем уже скачанный пакет клиента"},
                                                        {"download", 10, "Скачиваем пакет клиента"},
                                                        {"verify", 72, "Проверяем SHA256"}}));
  ASSERT_FALSE(log().empty());
  EXPECT_EQ(log().front(), "cached_download_stale label=пакет клиента path=" + target().string());
}

TEST_F(CachedDownload, MismatchKeepsThePartialAndNoTargetAndTheNextCallStartsOver) {
  // A digest of 64 'a' characters cannot match, so verification fails after the full body is
  // received.
  serve_body("/client.zip");
  std::string wrong(64, 'a');
  auto path = download(server_.url("/client.zip"), wrong);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), "SHA256 не совпал. Ожидали " + wrong + ", получили " + digest_);
  // After the mismatch the received bytes stay in the partial and no target is created.
  EXPECT_EQ(testing::read_file(partial()), kBody);
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_EQ(log().back(), "cached_download_sha_error label=пакет клиента expected=" + wrong + " actual=" + digest_ +
                              " source=" + server_.url("/client.zip"));

  // With the right digest the next call requests the body again rather than reusing the partial,
  // then removes the partial on success.
  auto again = download(server_.url("/client.zip"), digest_);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(server_.request_count("/client.zip"), 2u);
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(CachedDownload, ErrorStatusFailsWithTheClientTextAndLeavesNoPartial) {
  // Nothing is served at this path, so the server answers 404 and the HTTP client's text is
  // returned unchanged.
  auto path = download(server_.url("/missing.zip"), digest_);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), "HTTP status 404 Not Found for url " + server_.url("/missing.zip"));
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(CachedDownload, LostConnectionKeepsThePartReceived) {
  testing::ServedResponse response;
  response.body = kBody;
  // The server closes the connection after 300 of the 1000 bytes.
  response.drop_after_bytes = 300;
  server_.serve("/client.zip", response);
  auto path = download(server_.url("/client.zip"), digest_);
  ASSERT_FALSE(path.ok());
  // The partial keeps exactly the first 300 bytes received.
  EXPECT_EQ(testing::read_file(partial()), kBody.substr(0, 300));
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(CachedDownload, LocalPathAndFileUrlAreCopiedNotFetched) {
  testing::TempFolder elsewhere;
  fs::path local = elsewhere / "package with blank.zip";
  testing::write_file(local, kBody);
  for (const std::string& source :
       {"  " + local.string() + " ", "file://" + elsewhere.path().string() + "/package%20with%20blank.zip"}) {
    SCOPED_TRACE(source);
    // Events and the target are reset each round, so the second source is not answered from the
    // cache.
    sink_.clear();
    fs::remove(target());
    auto path = download(source, digest_);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(testing::read_file(target()), kBody);
    EXPECT_EQ(sink_.events(), (std::vector<ProgressEvent>{{"download", 10, "Скачиваем пакет клиента"},
                                                          {"download", 70, "Локальный пакет скопирован"},
                                                          {"verify", 72, "Проверяем SHA256"}}));
  }
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(CachedDownload, TargetNameThatLeavesTheCacheIsRefusedBeforeAnythingIsTouched) {
  serve_body("/client.zip");
  testing::write_file(cache_ / "x.download", "kept");
  testing::write_file(home_.data_dir() / "x", "kept");
  for (const std::string& name :
       std::vector<std::string>{"../x", "..\\x", "a/b", "..", ".", "", std::string("x\0y", 3)}) {
    SCOPED_TRACE(name);
    auto path = download(server_.url("/client.zip"), digest_, name);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), std::string(kBadCacheNamePrefix) + name);
  }
  // The refusal comes before any request or event, and files such names could reach are left
  // untouched.
  EXPECT_EQ(server_.requests().size(), 0u);
  EXPECT_TRUE(sink_.events().empty());
  EXPECT_EQ(testing::read_file(cache_ / "x.download"), "kept");
  EXPECT_EQ(testing::read_file(home_.data_dir() / "x"), "kept");
}

TEST_F(CachedDownload, UnwritableCacheFailsWithTheSystemText) {
  serve_body("/client.zip");
  // A non-empty folder occupies the partial's path.
  fs::create_directories(partial());
  testing::write_file(partial() / "blocker", "");  // a non-empty folder cannot be deleted or opened as a file
  auto path = download(server_.url("/client.zip"), digest_);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), platform::system_error_text(EISDIR));
}

TEST_F(CachedDownload, FailedProgressEventEndsTheCallWithItsText) {
  serve_body("/client.zip");
  sink_.fail_with("window closed");
  // The first progress event is sent before the fetch, so its failure ends the call before any
  // request reaches the server.
  auto path = download(server_.url("/client.zip"), digest_);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), "window closed");
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST(CachedDownloadLimits, TransferHasTheStallBounds) {
  // The transfer limits are fixed: a 30 second connect timeout, stall detection below 1 byte per
  // second sustained for 60 seconds, and a max_body_bytes of 0.
  auto limits = cached_download_limits();
  EXPECT_EQ(limits.connect_timeout, std::chrono::seconds(30));
  EXPECT_EQ(limits.stall_bytes_per_second, 1);
  EXPECT_EQ(limits.stall_time, std::chrono::seconds(60));
  EXPECT_EQ(limits.max_body_bytes, 0u);
}

}  // namespace
}  // namespace qw::install
