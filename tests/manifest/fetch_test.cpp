/*
 * Runs fetch_manifest_task end to end against a local publisher server, local files, a pipe, a
 * device link and a file link, with logging written into an isolated data home. The log key names
 * the stage where a fetch stopped: reading the source (fetch_manifest_error), the signature check
 * (fetch_manifest_signature_error), reading the record (fetch_manifest_json_error) or validation
 * (fetch_manifest_validate_error). A successful fetch logs a one-line summary instead. Each test
 * gets its own data home, proxy-free environment, server and temp folder. options_ carries the
 * test public key, so documents signed by the test signer verify.
 */
#include "manifest/fetch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "manifest/signature.hpp"
#include "manifest/validation.hpp"
#include "platform/system_error.hpp"
#include "support/forked_call.hpp"
#include "support/log_lines.hpp"
#include "support/manifest_signer.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"

namespace qw::manifest {
namespace {

using nlohmann::json;
using qw::testing::logged_messages;
using qw::testing::ServedResponse;

// 64 hex characters, the length of a hex SHA-256 digest, so that digest fields have the expected
// shape.
const std::string kDigest(64, 'a');

// The four required keys plus a packageSize, which the summary reports as bytes when no file
// manifest is chosen.
json minimal_manifest() {
  return {{"version", "1.2.3"},
          {"packageUrl", "https://cdn.example/client.zip"},
          {"packageSha256", kDigest},
          {"packageSize", 1234},
          {"entryPoint", "client/game.swf"}};
}

// The text is indented by two spaces, so a fetch that succeeds shows that verification does not
// depend on the text's layout.
std::string signed_text(const json& document) {
  auto signed_document = qw::testing::sign_manifest(document);
  EXPECT_TRUE(signed_document.ok()) << signed_document.error();
  return signed_document->dump(2);
}

class FetchTest : public ::testing::Test {
 protected:
  // Documents here are signed with the test key, so fetches verify against the matching public key
  // unless a test replaces it.
  FetchTest() { options_.public_key_base64 = std::string(qw::testing::kTestManifestPublicKey); }

  Result<LauncherManifest> fetch(const std::string& source) { return fetch_manifest_task(source, options_); }
  // log() returns the whole launcher log. Tests that fetch more than once delete the log file
  // first, so each pass sees only its own lines.
  std::vector<std::string> log() const { return logged_messages(home_.data_dir()); }

  // The fetch failed with the message and logged exactly the start line and that failure.
  void expect_failure(const Result<LauncherManifest>& fetched, const std::string& source, const std::string& key,
                      const std::string& message) {
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error(), message);
    // Exactly two lines: the start marker, then the failure under its stage key with the source as
    // given and the message as returned.
    EXPECT_EQ(log(), (std::vector<std::string>{"fetch_manifest", key + " source=" + source + " err=" + message}));
  }

  qw::testing::IsolatedDataHome home_;
  qw::testing::NoProxyEnvironment no_proxy_;
  qw::testing::PublisherServer server_;
  qw::testing::TempFolder files_;
  FetchOptions options_;
};

TEST_F(FetchTest, FetchesASignedManifestAndLogsTheSummary) {
  std::string text = signed_text(minimal_manifest());
  server_.serve_text("/launcher-closed-abc123/manifest.json", text);
  std::string source = server_.url("/launcher-closed-abc123/manifest.json");
  auto fetched = fetch(source);
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(fetched->version, "1.2.3");
  // The signature kept in the record is the one the signer added to the document.
  EXPECT_EQ(fetched->manifest_signature, json::parse(text)["manifestSignature"].get<std::string>());
  // Without packages, files is 0 and bytes comes from the top-level packageSize. A missing
  // launcherUpdate reads as "none" with required=false.
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "fetch_manifest", "fetch_manifest_ok source=" + source +
                                             " version=1.2.3 files=0 bytes=1234 launcher_update=none required=false"}));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // A single GET is the only request made for a good manifest.
  EXPECT_EQ(requests[0].method, "GET");
}

TEST_F(FetchTest, TheSummaryCountsTheChosenPackagesFileManifestAndNamesTheUpdate) {
  json document = minimal_manifest();
  json files = json::array();
  for (int size : {10, 20, 30}) {
    files.push_back({{"path", "f" + std::to_string(size)}, {"sha256", kDigest}, {"size", size}});
  }
  // The package under the first platform key is the one summarised. Its file manifest gives
  // files=3 and bytes=10+20+30=60, which replaces the top-level 1234, and the other platform's
  // package is not counted.
  document["packages"] = {
      {platform_package_keys()[0],
       {{"packageUrl", ""},
        {"packageSha256", ""},
        {"entryPoint", "game.swf"},
        {"fileManifest", {{"baseUrl", "https://cdn.example/files/"}, {"files", files}}}}},
      {"other-platform", {{"packageUrl", "u"}, {"packageSha256", kDigest}, {"entryPoint", "x"}, {"packageSize", 9}}}};
  // The update's version appears in the summary exactly as written, suffix included, next to
  // required=true.
  document["launcherUpdate"] = {
      {"version", "2.0.0-beta"}, {"downloadUrl", "https://cdn.example/l"}, {"sha256", kDigest}, {"required", true}};
  server_.serve_text("/m.json", signed_text(document));
  auto fetched = fetch(server_.url("/m.json"));
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(log().back(), "fetch_manifest_ok source=" + server_.url("/m.json") +
                              " version=1.2.3 files=3 bytes=60 launcher_update=2.0.0-beta required=true");
}

TEST_F(FetchTest, ReadsLocalFilesByPathWithBlanksAndByFileUrl) {
  auto path = files_ / "manifest.json";
  qw::testing::write_file(path, signed_text(minimal_manifest()));
  for (std::string source : {" " + path.string() + " \t", "file://" + path.string()}) {
    std::filesystem::remove(home_.data_dir() / "logs" / "launcher.log");
    auto fetched = fetch(source);
    ASSERT_TRUE(fetched.ok()) << source << ": " << fetched.error();
    // rfind(..., 0) == 0 tests for a prefix, because the rest of the summary does not matter here.
    EXPECT_EQ(log().back().rfind("fetch_manifest_ok source=" + source + " version=1.2.3 ", 0), 0u) << log().back();
  }
  // Neither local form may reach the server.
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(FetchTest, LocalFailuresAreTheFileSystemsTexts) {
  auto broken = files_ / "broken.json";
  qw::testing::write_file(broken, "{\"version\":\"\xC3\x28\"}");
  // A directory fails with the system's EISDIR text. broken.json holds bytes that are not UTF-8
  // and fails with kInvalidUtf8Text. Both fail under fetch_manifest_error, at the reading stage,
  // before any signature check.
  expect_failure(fetch(files_.path().string()), files_.path().string(), "fetch_manifest_error",
                 platform::system_error_text(EISDIR));
  std::filesystem::remove(home_.data_dir() / "logs" / "launcher.log");
  expect_failure(fetch(broken.string()), broken.string(), "fetch_manifest_error",
                 std::string(platform::kInvalidUtf8Text));
}

// A pipe or a device as the local source is a file that cannot be read: the
// fetch fails at once with a text that says so, and a link to a manifest file
// is read as the file.
TEST_F(FetchTest, APipeOrDeviceAsTheLocalSourceFailsWithoutWaitingOnIt) {
  // Opening a FIFO for reading blocks while it has no writer. For that reason each fetch runs in a
  // child process with a ten-second deadline, and the child's result must be ok.
  ASSERT_EQ(::mkfifo((files_ / "pipe.json").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", files_ / "device.json");
  qw::testing::write_file(files_ / "manifest.json", signed_text(minimal_manifest()));
  // A symlink to a regular file is followed and read as that file, giving version 1.2.3.
  std::filesystem::create_symlink(files_ / "manifest.json", files_ / "link.json");
  const std::string refused(platform::kNotRegularFileText);
  for (const auto& [name, outcome] : std::vector<std::pair<std::string, std::string>>{
           {"pipe.json", refused}, {"device.json", refused}, {"link.json", "1.2.3"}}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(home_.data_dir() / "logs" / "launcher.log");
    const std::string source = (files_ / name).string();
    // The child returns either the version or the error text, so one string comparison covers both
    // outcomes.
    auto fetched = qw::testing::run_in_child(
        [&] {
          auto manifest = fetch(source);
          return manifest ? manifest->version : manifest.error();
        },
        {.deadline = std::chrono::seconds(10)});
    ASSERT_TRUE(fetched.ok()) << fetched.error();
    EXPECT_EQ(*fetched, outcome);
    // Only refused sources check the log. The link succeeds and logs a summary instead.
    if (outcome == refused) {
      EXPECT_EQ(log(), (std::vector<std::string>{"fetch_manifest",
                                                 "fetch_manifest_error source=" + source + " err=" + refused}));
    }
  }
}

TEST_F(FetchTest, AnErrorPageFailsAtTheSignatureStage) {
  // The HTTP status alone does not fail the fetch. The HTML body reaches the signature stage and
  // fails there as unreadable JSON, with the reader message after the prefix.
  for (int status : {404, 500}) {
    std::filesystem::remove(home_.data_dir() / "logs" / "launcher.log");
    ServedResponse page;
    page.status = status;
    page.content_type = "text/html";
    page.body = "<html><body>error " + std::to_string(status) + "</body></html>";
    server_.serve("/gone.json", page);
    auto fetched = fetch(server_.url("/gone.json"));
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error().rfind("Manifest JSON не читается: ", 0), 0u) << fetched.error();
    EXPECT_EQ(log().back(),
              "fetch_manifest_signature_error source=" + server_.url("/gone.json") + " err=" + fetched.error());
  }
}

TEST_F(FetchTest, ASignedDocumentThatBreaksTheRecordRulesFailsWithThePositionedReaderMessage) {
  json without_version = minimal_manifest();
  without_version.erase("version");
  std::string text = qw::testing::sign_manifest(without_version)->dump();
  server_.serve_text("/no-version.json", text);
  expect_failure(fetch(server_.url("/no-version.json")), server_.url("/no-version.json"), "fetch_manifest_json_error",
                 "Manifest JSON не читается: missing field `version` at line 1 column " + std::to_string(text.size()));
}

TEST_F(FetchTest, AnEmptyVersionFailsValidation) {
  json document = minimal_manifest();
  // An empty string is still a string to the reader and passes the signature check, so only
  // validation rejects it.
  document["version"] = "";
  server_.serve_text("/empty-version.json", signed_text(document));
  expect_failure(fetch(server_.url("/empty-version.json")), server_.url("/empty-version.json"),
                 "fetch_manifest_validate_error", "В manifest нет version");
}

TEST_F(FetchTest, ARepeatedSignaturePassesWithItsLaterValueAndThenFailsTheRecordReading) {
  json document = minimal_manifest();
  auto signature = qw::testing::manifest_signature_for(document);
  ASSERT_TRUE(signature.ok()) << signature.error();
  std::string body = document.dump();
  // The first value is not the document's signature. The check passes with the later, correct
  // value, so the earlier value takes no part in verification.
  std::string head = "{\"manifestSignature\":\"bm90IGEgc2lnbmF0dXJl\",";
  // body without its braces is spliced between the two signature members, giving one object with
  // manifestSignature first and last.
  std::string text = head + body.substr(1, body.size() - 2) + ",\"manifestSignature\":\"" + *signature + "\"}";
  server_.serve_text("/twice.json", text);
  // The reader stops right after the repeated key.
  size_t second = text.rfind("\"manifestSignature\":") + std::string("\"manifestSignature\"").size();
  expect_failure(
      fetch(server_.url("/twice.json")), server_.url("/twice.json"), "fetch_manifest_json_error",
      "Manifest JSON не читается: duplicate field `manifestSignature` at line 1 column " + std::to_string(second));
}

// The text is read once for the signature and the record; each failure
// still belongs to its stage: what makes the text no JSON, or the signature
// wrong, is a signature failure even where the record reader stopped earlier.
TEST_F(FetchTest, TheSignatureStageDecidesBeforeARecordFaultMetEarlierInTheSamePass) {
  json without_version = minimal_manifest();
  without_version.erase("version");
  const std::string signed_without_version = qw::testing::sign_manifest(without_version)->dump();
  // A member is added after signing. The record would also fail for the missing version, but the
  // signature mismatch is the failure reported.
  const std::string tampered =
      signed_without_version.substr(0, signed_without_version.size() - 1) + R"(,"channel":"beta"})";
  // version 5 is a wrong type that the record reader meets first. The text then ends inside a
  // string, so the JSON failure decides the outcome, as a signature-stage error at the column of
  // the last character.
  const std::string wrong_type_then_no_json = R"({"version": 5, "packageUrl": ")";
  struct Case {
    const char* path;
    std::string text;
    const char* key;
    std::string message;
  };
  const Case cases[] = {
      {"/wrong-type-then-cut.json", wrong_type_then_no_json, "fetch_manifest_signature_error",
       "Manifest JSON не читается: EOF while parsing a string at line 1 column " +
           std::to_string(wrong_type_then_no_json.size())},
      {"/no-version-tampered.json", tampered, "fetch_manifest_signature_error", signature_mismatch_error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::filesystem::remove(home_.data_dir() / "logs" / "launcher.log");
    server_.serve_text(c.path, c.text);
    expect_failure(fetch(server_.url(c.path)), server_.url(c.path), c.key, c.message);
  }
}

TEST_F(FetchTest, AManifestSignedWithAnotherKeyIsRefused) {
  server_.serve_text("/m.json", signed_text(minimal_manifest()));
  // kManifestPublicKey is not the key the test signer uses, so a test-signed document cannot
  // verify against it.
  options_.public_key_base64 = std::string(kManifestPublicKey);
  expect_failure(fetch(server_.url("/m.json")), server_.url("/m.json"), "fetch_manifest_signature_error",
                 signature_mismatch_error());
}

TEST_F(FetchTest, NetworkFailuresAreTheHttpClientsTexts) {
  ServedResponse stalled;
  stalled.body = signed_text(minimal_manifest());
  stalled.stall_after_bytes = 0;  // headers, then silence
  server_.serve("/stalled.json", stalled);
  // One second without data counts as a stall. The error starts with the HTTP client's own timeout
  // text.
  options_.limits.stall_time = std::chrono::seconds(1);
  auto slow = fetch(server_.url("/stalled.json"));
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().rfind("request timed out: Timeout was reached: ", 0), 0u) << slow.error();
  EXPECT_EQ(log().back(), "fetch_manifest_error source=" + server_.url("/stalled.json") + " err=" + slow.error());

  // The 2000 leading blanks alone exceed the 1000-byte limit set below, whatever the manifest's
  // size.
  server_.serve_text("/big.json", std::string(2000, ' ') + signed_text(minimal_manifest()));
  options_.limits.stall_time = FetchOptions{}.limits.stall_time;  // a slow machine must not read as a stall
  options_.limits.max_body_bytes = 1000;
  auto big = fetch(server_.url("/big.json"));
  ASSERT_FALSE(big.ok());
  // The size limit fails with the client's text, unchanged.
  EXPECT_EQ(big.error(), "Maximum file size exceeded");

  // Neither an existing path nor an address: no scheme is guessed, nothing is sent.
  for (std::string bare :
       {std::string("qw-no-such-manifest"), "127.0.0.1:" + std::to_string(server_.port()) + "/big.json"}) {
    auto fetched = fetch(bare);
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error().rfind("URL using bad/illegal format or missing URL: ", 0), 0u) << fetched.error();
    EXPECT_EQ(log().back(), "fetch_manifest_error source=" + bare + " err=" + fetched.error());
  }
  // The bare host:port form sent no request. The only request to /big.json is the size-limited
  // fetch above.
  EXPECT_EQ(server_.request_count("/big.json"), 1u);
}

TEST_F(FetchTest, ANetworkSourceIsReadAsAUrlAndLoggedAsGiven) {
  // The path contains a space. Blanks on both sides of the source are trimmed before use, and the
  // log keeps the untrimmed source.
  server_.serve_text("/a b/m.json", signed_text(minimal_manifest()));
  const std::string source = " \t" + server_.url("/a b/m.json") + "  ";
  auto fetched = fetch(source);
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(log().back().rfind("fetch_manifest_ok source=" + source + " version=1.2.3 ", 0), 0u) << log().back();
}

TEST_F(FetchTest, ABlankSourceFetchesTheDefaultAddress) {
  // Each of these texts counts as blank and makes the fetch use kDefaultManifestUrl, which the log
  // names in place of the given source. The fetch fails because that address cannot be reached
  // from the tests.
  for (std::string blank : {"", "  \t", "\xE3\x80\x80"}) {
    std::filesystem::remove(home_.data_dir() / "logs" / "launcher.log");
    auto fetched = fetch(blank);
    ASSERT_FALSE(fetched.ok()) << "the default address is the publisher's, unreachable from the tests";
    auto messages = log();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].rfind("fetch_manifest_error source=" + std::string(kDefaultManifestUrl) + " err=", 0), 0u)
        << messages[1];
  }
  EXPECT_EQ(default_manifest_url(), kDefaultManifestUrl);
}

TEST_F(FetchTest, TheDefaultLimitsBoundTheManifestFetch) {
  platform::HttpLimits limits = manifest_fetch_limits();
  // Only positive timeouts are required here, while the body limit is exactly 16 MiB, that is
  // 16777216 bytes.
  EXPECT_GT(limits.connect_timeout.count(), 0);
  EXPECT_GT(limits.stall_time.count(), 0);
  EXPECT_EQ(limits.max_body_bytes, 16u * 1024 * 1024);
}

}  // namespace
}  // namespace qw::manifest
