/*
 * Tests request_launch_session against a local publisher server. A data home of its own, no proxy
 * and an unreachable session bus keep the token key in the data folder. The tests cover the
 * request body, how a reply is read or refused, and the session file that is written only when a
 * token is accepted. They also cover the blank-address case and the redirect and stall bounds.
 * Each test reads the log lines, the server's recorded requests and the session file under the
 * install folder's state directory.
 */
#include "launch/launch_session.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "platform/data_protection.hpp"
#include "platform/environment.hpp"
#include "state/device_identity.hpp"
#include "support/log_lines.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"

namespace qw::launch {
namespace {

using qw::testing::logged_messages;
using qw::testing::PublisherServer;
using qw::testing::ScopedEnvironment;

// A data home of its own, no proxy and no keyring: the key lives in the data folder.
class LaunchSessionTest : public ::testing::Test {
 protected:
  // An empty path leaves the session address blank, which makes request_launch_session skip the
  // request.
  state::InstalledState record(const std::string& path) {
    state::InstalledState r;
    r.version = "2.0.0";
    r.launch_session_url = path.empty() ? "" : server.url(path);
    return r;
  }
  // The session file lives under the state directory that install_state_dir derives from the
  // install folder.
  std::filesystem::path session_file() {
    return *state::install_state_dir(install_dir) / std::string(kLaunchSessionFileName);
  }

  qw::testing::IsolatedDataHome home;
  qw::testing::NoProxyEnvironment no_proxy;
  qw::testing::TempFolder no_bus;
  ScopedEnvironment bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (no_bus / "none").string()};
  PublisherServer server;
  std::string install_dir = "/games/Quenwick";
};

TEST_F(LaunchSessionTest, AGrantedSessionIsRecordedWithItsTokenSealedAndKeysInOrder) {
  // The reply is served as text/plain and carries an unknown "extra" field. Both are accepted, and
  // the token's spaces are kept, not trimmed.
  server.serve_text("/session",
                    R"({"launchArgs":["a","b","c","d","e"],"extra":{"x":[1]},"expiresAtUtc":1767225600,)"
                    R"("token":" tok en "})",
                    "text/plain");
  auto reply = request_launch_session(record("/session"), install_dir);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->token, " tok en ");
  EXPECT_EQ(reply->launch_args, (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/json");
  // The request body's keys come in byte order: arch, clientVersion, deviceIdHash,
  // launcherVersion, platform.
  EXPECT_EQ(requests[0].body, R"({"arch":")" + std::string(platform::architecture_name()) +
                                  R"(","clientVersion":"2.0.0","deviceIdHash":")" + state::device_id_hash() +
                                  R"(","launcherVersion":"1.0.0","platform":"linux"})");

  std::string text = qw::testing::read_file(session_file());
  auto file = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : file.items()) keys.push_back(key);
  // Only these five keys are stored. Neither the launch arguments nor the extra field reach the
  // file, and the expiry is copied as given.
  EXPECT_EQ(keys, (std::vector<std::string>{"clientVersion", "createdAtUtc", "deviceIdHash", "expiresAtUtc", "token"}));
  EXPECT_EQ(file["expiresAtUtc"], 1767225600);
  // The plain token never appears in the file. It is stored base64-encoded after being protected
  // with the key file, so decoding and unprotecting gives it back.
  EXPECT_EQ(text.find("tok en"), std::string::npos);
  auto sealed = base::base64_decode(file["token"].get<std::string>());
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(*platform::unprotect_for_current_user(*sealed, *token_key_file()), " tok en ");

  EXPECT_EQ(logged_messages(home.data_dir()),
            (std::vector<std::string>{"launch_session_request version=2.0.0 url=" + server.url("/session"),
                                      "launch_session_ok version=2.0.0 args=5"}));
}

TEST_F(LaunchSessionTest, RepliesAreReadByTheRecordRules) {
  struct Case {
    std::string body;
    int status;
    std::string error;  // empty: accepted
    std::string token;
    qw::testing::Delivery delivery = qw::testing::Delivery::ContentLength;
  };
  const std::string decode = "error decoding response body: ";
  const std::string too_long = R"({"token":")" + std::string(1024 * 1024, 't') + R"("})";
  // Each case gives a body, a status, the expected error prefix and, when accepted, the token. A
  // one-element array counts as a token, and an expiry of any JSON shape is accepted. A blank
  // token is refused with its own text, while null, duplicate or trailing content fails while
  // decoding.
  const Case cases[] = {
      {R"(["array tok"])", 200, "", "array tok"},
      {R"({"token":"t","expiresAtUtc":{"b":1,"a":[null]}})", 200, "", "t"},
      {"{}", 200, std::string(kEmptyLaunchTokenText), ""},
      {R"({"token":" \t "})", 200, std::string(kEmptyLaunchTokenText), ""},
      {R"({"token":"t","launchArgs":null})", 200,
       decode + "invalid type: null, expected a sequence at line 1 column 30", ""},
      {R"({"token":null})", 200, decode + "invalid type: null, expected a string at line 1 column 13", ""},
      {R"({"token":"a","token":"b"})", 200, decode + "duplicate field `token` at line 1 column 20", ""},
      {R"({"token":"t"} x)", 200, decode + "trailing characters at line 1 column 15", ""},
      {R"({"token":"t"})", 404, "HTTP status 404 Not Found for url ", ""},
      // Bytes that are no UTF-8 are refused, never replaced: the token would change.
      {"{\"token\":\"a\xFF\xFE"
       "b\"}",
       200, decode + "stream did not contain valid UTF-8", ""},
      {"[\"\xD0\x96\xD0\"]", 200, decode + "stream did not contain valid UTF-8", ""},
      {"{\"token\":\"\xED\xA0\x80\"}", 200, decode + "stream did not contain valid UTF-8", ""},
      {R"({"token":"Жук"})", 200, "", "Жук"},
      // A reply is bounded as the manifest is, with or without a declared length.
      {too_long, 200, "Maximum file size exceeded", ""},
      {too_long, 200, "Maximum file size exceeded", "", qw::testing::Delivery::Chunked},
  };
  for (const auto& c : cases) {
    // Removing the file first lets each case check only its own effect on it.
    std::filesystem::remove(session_file());
    qw::testing::ServedResponse served;
    served.status = c.status;
    served.body = c.body;
    served.delivery = c.delivery;
    server.serve("/reply", served);
    auto reply = request_launch_session(record("/reply"), install_dir);
    if (c.error.empty()) {
      ASSERT_TRUE(reply.ok()) << c.body << ": " << reply.error();
      EXPECT_EQ(reply->token, c.token);
      EXPECT_TRUE(std::filesystem::exists(session_file())) << c.body;
    } else {
      ASSERT_FALSE(reply.ok()) << c.body.substr(0, 80);
      // Errors are matched by prefix, since the 404 and size messages go on past the part written
      // here.
      EXPECT_EQ(reply.error().substr(0, c.error.size()), c.error) << c.body.substr(0, 80);
      EXPECT_FALSE(std::filesystem::exists(session_file())) << c.body.substr(0, 80);
    }
  }
  auto messages = logged_messages(home.data_dir());
  // Only the two blank-token cases log the empty_token line, once each.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "launch_session_error empty_token=true"), 2);
}

TEST_F(LaunchSessionTest, TheArrayFormLeavesExpiryNullAndNoArguments) {
  server.serve_text("/session", R"(["tok"])");
  auto reply = request_launch_session(record("/session"), install_dir);
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(reply->launch_args.empty());
  // The array form carries no expiry, so the file stores null for it.
  EXPECT_TRUE(nlohmann::json::parse(qw::testing::read_file(session_file()))["expiresAtUtc"].is_null());
}

TEST_F(LaunchSessionTest, ABlankAddressAsksNothingAndGivesTheEmptySession) {
  // Both the empty and the all-space address skip the request, and each call logs its own skip
  // line.
  for (std::string url : {"", "   "}) {
    auto r = record("");
    r.launch_session_url = url;
    auto reply = request_launch_session(r, install_dir);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->token, "");
    EXPECT_TRUE(reply->expires_at_utc.is_null());
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  EXPECT_EQ(logged_messages(home.data_dir()), (std::vector<std::string>{"launch_session_skipped empty_url=true",
                                                                        "launch_session_skipped empty_url=true"}));
}

// For 302 and 307 alike, the redirect is followed to the session, and the endless body of the
// redirect reply is left unread.
TEST_F(LaunchSessionTest, ARedirectWithAnEndlessBodyIsFollowedToTheSession) {
  server.serve_text("/session", R"({"token":"t"})");
  for (int status : {302, 307}) {
    const std::string path = "/moved-" + std::to_string(status);
    qw::testing::ServedResponse moved;
    moved.status = status;
    moved.redirect_to = server.url("/session");
    moved.endless = true;
    server.serve(path, moved);
    auto reply = request_launch_session(record(path), install_dir);
    ASSERT_TRUE(reply.ok()) << path << ": " << reply.error();
    EXPECT_EQ(reply->token, "t");
    qw::testing::expect_endless_body_left_unread(server, path);
  }
}

TEST_F(LaunchSessionTest, ARedirectWhoseBodyTricklesIsFollowedAtItsHead) {
  server.serve_text("/session", R"({"token":"t"})");
  for (int status : {302, 307}) {
    const std::string path = "/trickle-" + std::to_string(status);
    server.serve(path, qw::testing::trickling_redirect(server.url("/session"), status));
    const auto started = std::chrono::steady_clock::now();
    auto reply = request_launch_session(record(path), install_dir);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(reply.ok()) << path << ": " << reply.error();
    EXPECT_EQ(reply->token, "t");
    // Following a redirect whose body arrives slowly must take less than kPromptFollow, so the
    // client does not wait for that body.
    EXPECT_LT(took, qw::testing::kPromptFollow) << path;
  }
}

TEST_F(LaunchSessionTest, AServerThatNeverAnswersEndsTheRequestAfterTheStallBound) {
  qw::testing::ServedResponse silent;
  silent.held = true;
  server.serve("/silent", silent);
  // The stall bound is lowered to one second so the held reply ends the request quickly with a
  // timeout error and no session file.
  platform::HttpLimits limits = platform::stall_guarded_limits();
  limits.stall_time = std::chrono::seconds(1);
  auto reply = request_launch_session(record("/silent"), install_dir, limits);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().rfind("request timed out: ", 0), 0u) << reply.error();
  EXPECT_FALSE(std::filesystem::exists(session_file()));
}

}  // namespace
}  // namespace qw::launch
