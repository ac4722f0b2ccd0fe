/*
 * Tests fetch_manifest in process. A local publisher serves manifests signed with the test key,
 * and the fixture's context carries the matching public key. One test pins the exact answer text
 * and shows that it reads back into the same record through the install_update argument reader.
 * Another pins the argument errors. Two more show that fetches answer from worker threads while
 * short commands answer on the calling thread, and that held fetches do not block a later one.
 * PendingAnswer bounds each wait, so a lost answer fails the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "manifest/records.hpp"
#include "shell/command_arguments.hpp"
#include "shell/commands.hpp"
#include "shell_test_support.hpp"
#include "support/log_lines.hpp"
#include "support/manifest_signer.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"

namespace qw::shell {
namespace {

using nlohmann::json;

// A 64-character hex digest in mixed case. The answer carries it unchanged in every hash field.
const std::string kDigest = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";

class FetchManifestCommandTest : public testing::CommandTest, public ::testing::Test {
 protected:
  // Sets the public key that the command checks manifest signatures against.
  FetchManifestCommandTest() { context_.manifest_public_key = std::string(qw::testing::kTestManifestPublicKey); }

  // Signs the document and serves its dump with a one-space indent. A held response keeps its held
  // flag, and only its body is replaced.
  void serve_signed(const std::string& path, const json& document, qw::testing::ServedResponse response = {}) {
    auto signed_document = qw::testing::sign_manifest(document);
    ASSERT_TRUE(signed_document.ok()) << signed_document.error();
    response.body = signed_document->dump(1);
    server_.serve(path, response);
  }

  qw::testing::IsolatedDataHome home_;
  qw::testing::NoProxyEnvironment no_proxy_;
  qw::testing::PublisherServer server_;
};

TEST_F(FetchManifestCommandTest, AnswersTheRecordWithEveryKeyInDeclarationOrder) {
  // Keys in an unusual order, an unknown key, escapes, Cyrillic and the largest size.
  json document = json::parse(R"({
    "news": [{"title": "Новость \"дня\"", "text": "строка 1\nстрока 2\t\u0001"}],
    "channel": {"beta": true},
    "entryPoint": "client/game.swf",
    "packageSize": 18446744073709551615,
    "packageSha256": ")" + kDigest +
                              R"(",
    "packageUrl": "https://cdn.example/client.zip",
    "version": "1.2.3",
    "patches": [{"fromVersion": "1.2.2", "patchUrl": "https://cdn.example/p.zip", "patchSha256": ")" +
                              kDigest + R"("}],
    "launcherUpdate": null
  })");
  // Served without holding, so the fetch answers at once.
  serve_signed("/m.json", document);
  auto answer = call("fetch_manifest", {{"source", server_.url("/m.json")}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->ok()) << answer->error();
  std::string signature = qw::testing::manifest_signature_for(document).value();
  // Keys come in the record's declaration order with the signature first. The unknown channel key
  // is dropped, and defaults are filled in: an empty launchArgs, packages, release notes, URLs and
  // news date, and patchSize 0. 18446744073709551615, which is 2^64 − 1, is kept exactly.
  EXPECT_EQ(**answer,
            R"({"manifestSignature":")" + signature +
                R"(","version":"1.2.3",)"
                R"("packageUrl":"https://cdn.example/client.zip","packageSha256":")" +
                kDigest +
                R"(",)"
                R"("packageSize":18446744073709551615,"entryPoint":"client/game.swf","launchArgs":[],"packages":{},)"
                R"("patches":[{"fromVersion":"1.2.2","patchUrl":"https://cdn.example/p.zip","patchSha256":")" +
                kDigest +
                R"(","patchSize":0}],"launcherUpdate":null,"releaseNotes":"","minLauncherVersion":"",)"
                R"("launchSessionUrl":"","securityEventUrl":"",)"
                R"("news":[{"date":"","title":"Новость \"дня\"","text":"строка 1\nстрока 2\t\u0001"}]})");

  // Given back as the argument of install_update or estimate_download, it reads into an equal record.
  auto arguments = json{{"manifest", json::parse(**answer)}};
  // Reads the answer back as install_update would read its manifest argument.
  auto again = CommandArguments("install_update", arguments).read("manifest", manifest::launcher_manifest_from_value);
  ASSERT_TRUE(again.ok()) << again.error();
  // The same signed document, read directly from text. Equality shows the answer round-trips
  // without loss.
  auto direct = manifest::read_launcher_manifest_text(qw::testing::sign_manifest(document)->dump());
  ASSERT_TRUE(direct.ok()) << direct.error();
  EXPECT_EQ(*again, *direct);
}

TEST_F(FetchManifestCommandTest, ASourceThatIsNoStringIsRejectedBeforeAnythingIsLogged) {
  struct Case {
    json arguments;
    std::string reason;
  };
  // A missing key, null, an integer, and a key that differs only in case all fail. The last case
  // shows that keys are matched case-sensitively.
  for (const Case& c : {Case{json::object(), "missing required key source"},
                        Case{{{"source", nullptr}}, "invalid type: null, expected a string"},
                        Case{{{"source", 7}}, "invalid type: integer `7`, expected a string"},
                        Case{{{"Source", "x"}}, "missing required key source"}}) {
    auto answer = call("fetch_manifest", c.arguments);
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error(), "invalid args `source` for command `fetch_manifest`: " + c.reason);
  }
  // No case reached the command's logging.
  EXPECT_TRUE(qw::testing::logged_messages(home_.data_dir()).empty());
}

TEST_F(FetchManifestCommandTest, ALongCommandAnswersFromAWorkerWhileShortOnesRunOnTheCallingThread) {
  qw::testing::ServedResponse held;
  held.held = true;
  // The held response keeps this fetch waiting at the server until release_held.
  serve_signed("/held.json",
               json::parse(R"({"version":"1","packageUrl":"u","packageSha256":")" + kDigest + R"(","entryPoint":"e"})"),
               held);
  testing::AnswerBox fetch_box;
  CommandInvocation fetch{"fetch_manifest", {{"source", server_.url("/held.json")}}, fetch_box.responder()};
  ASSERT_TRUE(dispatch_command(context_, fetch));
  // Waits until the request reaches the server, so the fetch is known to be in flight off this
  // thread.
  server_.wait_for_requests("/held.json", 1);

  testing::AnswerBox short_box;
  // record_frontend_error is a short command: it must answer before dispatch_command returns, and
  // on this thread.
  CommandInvocation record{"record_frontend_error",
                           {{"message", "m"}, {"source", "s"}, {"line", 1}, {"column", 1}, {"stack", ""}},
                           short_box.responder()};
  ASSERT_TRUE(dispatch_command(context_, record));
  ASSERT_TRUE(short_box.answered()) << "a short command answers before dispatch returns";
  EXPECT_EQ(short_box.answered_on, std::this_thread::get_id());
  EXPECT_FALSE(fetch_box.answered()) << "the fetch is still waiting for the server";

  // Only after the release can the fetch answer, and it answers from another thread.
  server_.release_held();
  auto fetched = fetch_box.wait();
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_NE(fetch_box.answered_on, std::this_thread::get_id());
}

// An answer that a test can wait for with a bound, so a command that never
// answers fails the test instead of hanging it.
struct PendingAnswer {
  // Shared so the responder's lambda keeps the promise alive even after this PendingAnswer is
  // moved or destroyed.
  std::shared_ptr<std::promise<CommandResult>> promise = std::make_shared<std::promise<CommandResult>>();
  // Taken once at construction. get() may be called on it only once.
  std::future<CommandResult> future = promise->get_future();

  Responder responder() {
    // std::promise::set_value throws if the responder is called a second time.
    return Responder([promise = promise](const CommandResult& result) { promise->set_value(result); });
  }
  // A zero bound checks readiness without waiting.
  bool arrives_within(std::chrono::seconds bound) { return future.wait_for(bound) == std::future_status::ready; }
};

TEST_F(FetchManifestCommandTest, ALongCommandDoesNotWaitBehindFetchesHeldByTheServer) {
  const json document =
      json::parse(R"({"version":"1","packageUrl":"u","packageSha256":")" + kDigest + R"(","entryPoint":"e"})");
  qw::testing::ServedResponse held;
  held.held = true;
  serve_signed("/held.json", document, held);
  serve_signed("/m.json", document);

  // Four times as many held fetches as the pool has threads.
  std::vector<PendingAnswer> held_answers(8);
  for (auto& answer : held_answers) {
    CommandInvocation fetch{"fetch_manifest", {{"source", server_.url("/held.json")}}, answer.responder()};
    ASSERT_TRUE(dispatch_command(context_, fetch));
  }
  PendingAnswer ninth;
  CommandInvocation fetch{"fetch_manifest", {{"source", server_.url("/m.json")}}, ninth.responder()};
  // This ninth fetch is not held. It must answer within 30 s while the eight held fetches still
  // wait, so it cannot be queued behind them.
  ASSERT_TRUE(dispatch_command(context_, fetch));
  ASSERT_TRUE(ninth.arrives_within(std::chrono::seconds(30))) << "the ninth command waited for a worker";
  auto fetched = ninth.future.get();
  EXPECT_TRUE(fetched.ok()) << fetched.error();

  // All eight held requests reach the server, so all eight are in flight together rather than one
  // after another.
  server_.wait_for_requests("/held.json", 8);
  // None has answered yet, because each still waits on its held response.
  for (auto& answer : held_answers) EXPECT_FALSE(answer.arrives_within(std::chrono::seconds(0)));
  server_.release_held();
  // After the release, every held fetch must answer within 30 s and succeed.
  for (auto& answer : held_answers) {
    ASSERT_TRUE(answer.arrives_within(std::chrono::seconds(30)));
    auto result = answer.future.get();
    EXPECT_TRUE(result.ok()) << result.error();
  }
}

}  // namespace
}  // namespace qw::shell
