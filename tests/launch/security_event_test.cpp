/*
 * Tests the security-event report: the JSON body report_security_event sends, the character cut on
 * its detail, and the sending itself. The sending covers the posted request, failing and
 * unreachable addresses, endless and trickling replies and redirects, and a stalled server.
 * report_security_event returns nothing, so each test judges it only by the requests the local
 * server recorded and by how long the call took.
 */
#include "launch/security_event.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "platform/environment.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"

namespace qw::launch {
namespace {

using qw::testing::PublisherServer;

// Builds a minimal record carrying only a version and the event address.
state::InstalledState record_with_event_url(std::string url) {
  state::InstalledState record;
  record.version = "2.0.0";
  record.security_event_url = std::move(url);
  return record;
}

TEST(SecurityEvent, TheBodyHasItsKeysInByteOrder) {
  auto record = record_with_event_url("");
  std::string detail = "Клиент повреждён: отсутствует файлов 1, изменено файлов 0. Нажмите \"Исправить клиент\".";
  // Keys come in byte order, and the detail keeps its Cyrillic text unescaped while its inner
  // quotes are escaped.
  EXPECT_EQ(security_event_body(record, kIntegrityFailedEvent, detail, "hash"),
            R"({"arch":")" + std::string(platform::architecture_name()) +
                R"(","clientVersion":"2.0.0","detail":"Клиент повреждён: отсутствует файлов 1, изменено файлов 0. )"
                R"(Нажмите \"Исправить клиент\".","deviceIdHash":"hash","event":"integrity_failed",)"
                R"("launcherVersion":"1.0.0","platform":"linux"})");
}

TEST(SecurityEvent, TheDetailIsCutAfterItsFiveHundredTwelfthCharacter) {
  struct Case {
    std::string text, expected;
  };
  std::string cyrillic_512, cyrillic_600;
  // The first 512 letters go to cyrillic_512 and the other 88 to cyrillic_600, which the next line
  // joins into all 600.
  for (int i = 0; i < 600; ++i) (i < 512 ? cyrillic_512 : cyrillic_600) += "ж";
  cyrillic_600 = cyrillic_512 + cyrillic_600;
  // The limit counts characters, not bytes. 513 letters are cut to 512, and 511 letters plus two
  // emoji keep one emoji, 512 characters in all.
  const Case cases[] = {
      {std::string(512, 'a'), std::string(512, 'a')},
      {std::string(513, 'a'), std::string(512, 'a')},
      {cyrillic_600, cyrillic_512},
      {std::string(511, 'a') + "😀😀", std::string(511, 'a') + "😀"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_characters(c.text, kSecurityEventDetailLimit), c.expected) << c.text.size();
  }
  // 512 two-byte letters are 1024 bytes but still fit, which shows the cut is not by bytes.
  EXPECT_EQ(cyrillic_512.size(), 1024u);
}

TEST(SecurityEvent, IsPostedToTheAddressAsStoredAndEveryOutcomeIsDropped) {
  qw::testing::NoProxyEnvironment no_proxy;
  qw::testing::IsolatedDataHome home;
  PublisherServer server;
  server.serve_text("/ok", "{}");
  qw::testing::ServedResponse failing;
  failing.status = 500;
  server.serve("/fail", failing);

  // The success and the 500 both reach the server, while the unreachable port and the blank
  // address send nothing, which gives two requests. None of the four calls reports an outcome to
  // the caller.
  report_security_event(record_with_event_url(server.url("/ok")), kIntegrityFailedEvent, "d");
  report_security_event(record_with_event_url(server.url("/fail")), kIntegrityFailedEvent, "d");
  report_security_event(record_with_event_url("http://127.0.0.1:1/unreachable"), kIntegrityFailedEvent, "d");
  report_security_event(record_with_event_url("   "), kIntegrityFailedEvent, "d");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/json");
  auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["event"], "integrity_failed");
  EXPECT_EQ(body["detail"], "d");
  // The device hash sent is 64 characters long.
  EXPECT_EQ(body["deviceIdHash"].get<std::string>().size(), 64u);
  // Nothing about the report is logged.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "logs" / "launcher.log"));
}

TEST(SecurityEvent, AnEndlessReplyIsLeftUnreadWhateverItsStatus) {
  qw::testing::NoProxyEnvironment no_proxy;
  qw::testing::IsolatedDataHome home;
  PublisherServer server;
  // With either status, the one request is made and its endless body is ended unread, so the call
  // returns.
  for (int status : {200, 500}) {
    const std::string path = "/endless-" + std::to_string(status);
    qw::testing::ServedResponse endless;
    endless.status = status;
    endless.endless = true;
    server.serve(path, endless);
    report_security_event(record_with_event_url(server.url(path)), kIntegrityFailedEvent, "d");
    EXPECT_EQ(server.request_count(path), 1u);
    EXPECT_EQ(server.wait_for_endless_ends(path, 1), std::vector<bool>{true}) << path;
  }
}

TEST(SecurityEvent, ARedirectWithAnEndlessBodyIsFollowedWithoutReadingIt) {
  qw::testing::NoProxyEnvironment no_proxy;
  qw::testing::IsolatedDataHome home;
  PublisherServer server;
  server.serve_text("/received", "{}");
  struct Case {
    int status;
    std::string method;  // of the request that reaches the target
  };
  // Expected methods at the target: after a 302, the POST arrives as a GET, and after a 307 it
  // stays a POST.
  for (const Case& c : {Case{302, "GET"}, Case{307, "POST"}}) {
    const std::string path = "/moved-" + std::to_string(c.status);
    qw::testing::ServedResponse moved;
    moved.status = c.status;
    moved.redirect_to = server.url("/received");
    moved.endless = true;
    server.serve(path, moved);
    report_security_event(record_with_event_url(server.url(path)), kIntegrityFailedEvent, "d");
    qw::testing::expect_endless_body_left_unread(server, path);
    auto requests = server.requests();
    ASSERT_EQ(requests.back().path, "/received");
    EXPECT_EQ(requests.back().method, c.method) << path;
  }
}

TEST(SecurityEvent, ARedirectWhoseBodyTricklesIsFollowedAtItsHead) {
  qw::testing::NoProxyEnvironment no_proxy;
  qw::testing::IsolatedDataHome home;
  PublisherServer server;
  server.serve_text("/received", "{}");
  for (int status : {302, 307}) {
    const std::string path = "/trickle-" + std::to_string(status);
    server.serve(path, qw::testing::trickling_redirect(server.url("/received"), status));
    const auto started = std::chrono::steady_clock::now();
    report_security_event(record_with_event_url(server.url(path)), kIntegrityFailedEvent, "d");
    const auto took = std::chrono::steady_clock::now() - started;
    // The call must return in less than kPromptFollow, so the trickling body of the redirect reply
    // is not waited for.
    EXPECT_LT(took, qw::testing::kPromptFollow) << path;
    ASSERT_EQ(server.requests().back().path, "/received") << path;
  }
}

TEST(SecurityEvent, ASilentServerIsGivenUpAfterTheStallBound) {
  qw::testing::NoProxyEnvironment no_proxy;
  qw::testing::IsolatedDataHome home;
  PublisherServer server;
  qw::testing::ServedResponse silent;
  silent.held = true;
  server.serve("/silent", silent);
  platform::HttpLimits limits = platform::stall_guarded_limits();
  limits.stall_time = std::chrono::seconds(1);
  // With the stall bound lowered to one second, the call returns against a reply that never comes,
  // after sending its one request.
  report_security_event(record_with_event_url(server.url("/silent")), kIntegrityFailedEvent, "d", limits);
  EXPECT_EQ(server.request_count("/silent"), 1u);
}

}  // namespace
}  // namespace qw::launch
