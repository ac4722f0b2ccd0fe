/*
 * Exercises HttpClient and HttpMulti against local test servers. PublisherServer serves configured
 * responses and records each request. ScriptedServer plays fixed byte scripts, for heads and
 * Location values the publisher cannot express. A table of request kinds runs the redirect, stall
 * and address cases through every entry point: text GET, streamed GET, JSON POST, POST for status
 * only, and a GET on a multi handle. A second table runs the streaming cases through both the
 * easy-handle and the multi-handle drivers. The Content-Range parser, the If-Range choice and the
 * status check are tested directly as free functions.
 */
#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_multi.hpp"
#include "support/publisher_server.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_folder.hpp"

namespace qw::platform {
namespace {

using qw::testing::Delivery;
using qw::testing::PublisherServer;
using qw::testing::RecordedRequest;
using qw::testing::ScriptedServer;
using qw::testing::ScriptStep;
using qw::testing::ServedResponse;

// The fixture gives each test a fresh server, so requests() lists only that test's requests.
class HttpClientTest : public ::testing::Test {
 protected:
  // Declared before server_, so it is in place before the server is made and lasts until after the
  // server is gone.
  qw::testing::NoProxyEnvironment no_proxy_;
  PublisherServer server_;
};

// A response of the default status with this body, sent with the given framing.
ServedResponse body_with(std::string body, Delivery delivery) {
  ServedResponse response;
  response.body = std::move(body);
  response.delivery = delivery;
  return response;
}

TEST_F(HttpClientTest, GetTextReadsTheWholeBodyInEveryDelivery) {
  // 200000 bytes followed by a marker, so a body cut at any buffer boundary shows in the
  // comparison.
  std::string body(200000, 'x');
  body += "end";
  // Declared length, close-delimited and chunked framing must each give the whole body.
  for (Delivery delivery : {Delivery::ContentLength, Delivery::NoContentLength, Delivery::Chunked}) {
    server_.serve("/file", body_with(body, delivery));
    HttpClient client;
    auto response = client.get_text(server_.url("/file"));
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, body);
  }
}

TEST_F(HttpClientTest, GetTextReplacesInvalidUtf8AndIgnoresTheCharset) {
  // The charset named in Content-Type is not applied. In the expected text the valid bytes stay
  // and replacement sequences stand where the invalid parts were, including the cut one at the
  // end.
  ServedResponse response = body_with("\xD0\x9C\xD0\xB8\xD1\x80 \xFF ok \xE2\x82", Delivery::ContentLength);
  response.content_type = "text/plain; charset=windows-1251";
  server_.serve("/text", response);
  HttpClient client;
  auto got = client.get_text(server_.url("/text"));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->body, "\xD0\x9C\xD0\xB8\xD1\x80 \xEF\xBF\xBD ok \xEF\xBF\xBD");
}

// get_text fails only on transport problems. A 500 still returns ok, with its status and body.
TEST_F(HttpClientTest, AnErrorStatusIsAnAnswerNotAFailure) {
  ServedResponse response = body_with("<html>oops</html>", Delivery::ContentLength);
  response.status = 500;
  server_.serve("/broken", response);
  HttpClient client;
  auto got = client.get_text(server_.url("/broken"));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->status, 500);
  EXPECT_EQ(got->body, "<html>oops</html>");
}

TEST_F(HttpClientTest, RedirectsAreFollowed) {
  ServedResponse redirect;
  redirect.status = 302;
  redirect.redirect_to = server_.url("/target");
  server_.serve("/moved", redirect);
  server_.serve_text("/target", "here");
  HttpClient client;
  auto got = client.get_text(server_.url("/moved"));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->body, "here");
  // url holds the final address after redirects, not the one requested.
  EXPECT_EQ(got->url, server_.url("/target"));
}

// A redirect to `target` with this status; its body never ends when `endless`.
ServedResponse redirect(std::string target, int status = 302, bool endless = false) {
  ServedResponse response;
  response.status = status;
  response.redirect_to = std::move(target);
  // With endless set, the server never finishes the body, so a client that read it would never
  // return.
  response.endless = endless;
  return response;
}

// Each case posts to its own path, so the last recorded request belongs to this case's target.
TEST_F(HttpClientTest, APostRedirectedBy301To303GoesOnAsAGetAndBy307Or308AsThePost) {
  struct Case {
    int status;
    std::string method;
    std::string body;
  };
  // 301, 302 and 303 turn the POST into a GET without a body. 307 and 308 send the POST again with
  // its body.
  const Case cases[] = {
      {301, "GET", ""}, {302, "GET", ""}, {303, "GET", ""}, {307, "POST", "{\"a\":1}"}, {308, "POST", "{\"a\":1}"},
  };
  for (const auto& c : cases) {
    const std::string target = "/target-" + std::to_string(c.status);
    server_.serve("/moved-" + std::to_string(c.status), redirect(server_.url(target), c.status));
    server_.serve_text(target, "here");
    HttpClient client;
    auto got = client.post_json(server_.url("/moved-" + std::to_string(c.status)), "{\"a\":1}");
    ASSERT_TRUE(got.ok()) << c.status << ": " << got.error();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "here");
    EXPECT_EQ(got->url, server_.url(target));
    auto requests = server_.requests();
    ASSERT_EQ(requests.back().path, target);
    EXPECT_EQ(requests.back().method, c.method) << c.status;
    EXPECT_EQ(requests.back().body, c.body) << c.status;
    // Content-Type stays application/json even on the GET that follows a 301 to 303.
    auto type = requests.back().headers.find("Content-Type");
    ASSERT_NE(type, requests.back().headers.end()) << c.status;
    EXPECT_EQ(type->second, "application/json") << c.status;
    // The same client then makes a plain GET, which must not carry over POST from the previous
    // call.
    auto got_text = client.get_text(server_.url("/moved-" + std::to_string(c.status)));
    ASSERT_TRUE(got_text.ok()) << c.status << ": " << got_text.error();
    EXPECT_EQ(server_.requests().back().method, "GET") << c.status;
  }
}

// Eleven paths hop0 to hop10 are linked by ten redirects, which is exactly the limit.
TEST_F(HttpClientTest, TenRedirectsAreFollowedAndTheEleventhFails) {
  for (int hop = 0; hop < 10; ++hop) {
    server_.serve("/hop" + std::to_string(hop), redirect(server_.url("/hop" + std::to_string(hop + 1)), 301));
  }
  server_.serve_text("/hop10", "arrived");
  // one-more adds an eleventh redirect, with a relative Location, in front of that chain.
  server_.serve("/one-more", redirect("/hop0"));
  HttpClient client;
  auto ten = client.get_text(server_.url("/hop0"));
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(ten->body, "arrived");
  auto eleven = client.post_json(server_.url("/one-more"), "{}");
  ASSERT_FALSE(eleven.ok());
  // libcurl's text for too many redirects, followed by its detail.
  EXPECT_EQ(eleven.error(), "Number of redirects hit maximum amount: Maximum (10) redirects followed");
}

TEST_F(HttpClientTest, ARedirectThatCannotBeFollowedFailsNamingWhy) {
  struct Case {
    std::string target;
    std::string error;
  };
  // Schemes other than http and https are refused as unsupported, including a scheme with no
  // slashes. Targets that cannot be parsed get the parse error with its reason.
  const std::string unsupported = "Unsupported protocol: The redirect target URL could not be followed: ";
  const std::string malformed =
      "URL using bad/illegal format or missing URL: The redirect target URL could not be parsed: ";
  const Case cases[] = {
      {"ftp://127.0.0.1/x", unsupported + "ftp is not http or https"},
      {"file:///etc/hostname", unsupported + "file is not http or https"},
      {"foo://127.0.0.1/x", unsupported + "foo is not http or https"},
      {"ftp:x", unsupported + "ftp is not http or https"},
      {"http://[zz/x", malformed + "invalid IPv6 address"},
      {"http://127.0.0.1:99999/x", malformed + "invalid port"},
      {"//", malformed + "empty host"},
      {"\\\\a b\\x", malformed + "invalid host"},
  };
  for (const auto& c : cases) {
    server_.serve("/bad", redirect(c.target));
    HttpClient client;
    auto got = client.get_text(server_.url("/bad"));
    ASSERT_FALSE(got.ok()) << c.target;
    EXPECT_EQ(got.error(), c.error) << c.target;
  }
}

// Runs one GET on a multi handle to its end.
Result<long> multi_stream(const std::string& url, const HttpStreamHandlers& handlers, const HttpLimits& limits = {},
                          const HttpGetOptions& options = {}) {
  HttpMulti multi(limits);
  auto id = multi.start_get(url, handlers, options);
  if (!id) return std::move(id).take_error();
  for (;;) {
    // Only one transfer was started, so the first one run reports is that transfer, and its
    // outcome is returned. A failed start returns the error without running anything.
    for (auto& finished : multi.run(std::chrono::milliseconds(100))) return std::move(finished.outcome);
  }
}

// Every kind of request, each giving the final status and body, on a new
// client (or multi handle) with these limits.
struct RequestKind {
  // Used in traces and to give each case its own server path.
  std::string name;
  // Builds a new client or multi handle on each call, so the kinds never share a connection.
  std::function<Result<std::pair<long, std::string>>(const HttpLimits& limits, const std::string& url)> run;
  // Tells the shared checks whether to expect the served body or an empty one.
  bool reads_body = true;  // else the answer's body is empty, whatever the server sent
};

const std::vector<RequestKind>& request_kinds() {
  using Answer = Result<std::pair<long, std::string>>;
  // Built once. Only post_json_for_status reads no body.
  static const std::vector<RequestKind> kinds = {
      {"get_text",
       [](const HttpLimits& limits, const std::string& url) -> Answer {
         auto got = HttpClient(limits).get_text(url);
         if (!got) return std::move(got).take_error();
         return std::pair(got->status, got->body);
       }},
      {"get_streamed",
       [](const HttpLimits& limits, const std::string& url) -> Answer {
         std::string body;
         // A null start handler: only the chunks are collected.
         auto status = HttpClient(limits).get_streamed(url, {nullptr, [&](std::string_view chunk) {
                                                               body.append(chunk);
                                                               return success();
                                                             }});
         if (!status) return std::move(status).take_error();
         return std::pair(*status, body);
       }},
      {"post_json",
       [](const HttpLimits& limits, const std::string& url) -> Answer {
         auto got = HttpClient(limits).post_json(url, "{}");
         if (!got) return std::move(got).take_error();
         return std::pair(got->status, got->body);
       }},
      {"post_json_for_status",
       [](const HttpLimits& limits, const std::string& url) -> Answer {
         auto status = HttpClient(limits).post_json_for_status(url, "{}");
         if (!status) return std::move(status).take_error();
         return std::pair(*status, std::string());
       },
       false},
      {"multi_get",
       [](const HttpLimits& limits, const std::string& url) -> Answer {
         std::string body;
         auto status = multi_stream(url,
                                    {nullptr,
                                     [&](std::string_view chunk) {
                                       body.append(chunk);
                                       return success();
                                     }},
                                    limits);
         if (!status) return std::move(status).take_error();
         return std::pair(*status, body);
       }},
  };
  return kinds;
}

// Where a redirect of the kind leads: "here", or for a kind that reads no
// body, a body that never ends, so that reading it shows.
void serve_redirect_target(PublisherServer& server, const RequestKind& kind, const std::string& path) {
  // A kind that reads bodies gets "here". post_json_for_status gets an endless body instead, so
  // the test sees whether it left that body unread.
  if (kind.reads_body) return server.serve_text(path, "here");
  ServedResponse endless;
  endless.endless = true;
  server.serve(path, endless);
}

// The kind's answer from that target: status 200 and the body "here", or the endless body left unread.
void expect_target_answer(const PublisherServer& server, const RequestKind& kind,
                          const std::pair<long, std::string>& answer, const std::string& path) {
  EXPECT_EQ(answer.first, 200);
  if (kind.reads_body) {
    EXPECT_EQ(answer.second, "here");
  } else {
    EXPECT_EQ(answer.second, "");
    // Checks on the server side that the client ended the target's endless body.
    qw::testing::expect_endless_body_left_unread(server, path);
  }
}

// For each kind and each redirect status, the redirect's own endless body must be abandoned, not
// read, before the redirect is followed.
TEST_F(HttpClientTest, EveryKindOfRequestFollowsARedirectWithAnEndlessBodyWithoutReadingIt) {
  for (const auto& kind : request_kinds()) {
    for (int status : {301, 302, 303, 307, 308}) {
      const std::string path = "/endless-" + kind.name + "-" + std::to_string(status);
      SCOPED_TRACE(path);
      serve_redirect_target(server_, kind, path + "-target");
      // The redirect is served after its target, so the Location already points at a configured
      // path.
      server_.serve(path, redirect(server_.url(path + "-target"), status, true));
      auto got = kind.run({}, server_.url(path));
      ASSERT_TRUE(got.ok()) << got.error();
      expect_target_answer(server_, kind, *got, path + "-target");
      qw::testing::expect_endless_body_left_unread(server_, path);
    }
  }
}

TEST_F(HttpClientTest, EveryKindOfRequestFollowsARedirectAtItsHeadWhileItsBodyTrickles) {
  for (const auto& kind : request_kinds()) {
    for (int status : {302, 307}) {
      const std::string path = "/trickle-" + kind.name + "-" + std::to_string(status);
      SCOPED_TRACE(path);
      serve_redirect_target(server_, kind, path + "-target");
      // The redirect's head arrives whole but its body trickles. Following must not wait for that
      // body, and kPromptFollow bounds the time taken.
      server_.serve(path, qw::testing::trickling_redirect(server_.url(path + "-target"), status));
      const auto started = std::chrono::steady_clock::now();
      // The launcher's own bounds: one byte a second is no stall.
      auto got = kind.run(stall_guarded_limits(), server_.url(path));
      const auto took = std::chrono::steady_clock::now() - started;
      ASSERT_TRUE(got.ok()) << got.error();
      expect_target_answer(server_, kind, *got, path + "-target");
      EXPECT_LT(took, qw::testing::kPromptFollow);
    }
  }
}

// The first step sends the status line. The later steps only add header lines, so the head never
// ends within the stall window.
TEST_F(HttpClientTest, AResponseHeadThatTricklesIsCutByTheStallBoundInEveryKindOfRequest) {
  // Some 40 bytes of head a second for 15 s: head bytes are no progress, so a bound of 1 s cuts it.
  std::vector<ScriptStep> script = {{"HTTP/1.1 200 OK\r\n"}};
  // 60 steps of one 11-byte line every 250 ms give 44 bytes a second for 15 s.
  for (auto& step : qw::testing::trickled("X-Slow: a\r\n", 60, std::chrono::milliseconds(250))) script.push_back(step);
  ScriptedServer slow_head(script);
  HttpLimits limits = stall_guarded_limits();
  // The stall window is cut to 1 s. The 10 s check shows the cut came long before the 15 s head
  // would have ended.
  limits.stall_time = std::chrono::seconds(1);
  for (const auto& kind : request_kinds()) {
    SCOPED_TRACE(kind.name);
    const auto started = std::chrono::steady_clock::now();
    auto got = kind.run(limits, slow_head.url("/slow-head"));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(got.ok());
    // rfind(prefix, 0) == 0 checks that the error starts with the prefix.
    EXPECT_EQ(got.error().rfind("request timed out: ", 0), 0u) << got.error();
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

// The base is /dir/moved, so "target" resolves to /dir/target and "../target" leaves dir for
// /target. Percent-encoded dots count as dots, a backslash acts as a slash, blanks around the
// value and tabs inside it are dropped, and "127.1" is a short form of the address.
TEST_F(HttpClientTest, ARedirectsLocationIsReadAsTheUrlStandardReadsAReference) {
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  struct Case {
    std::string location;
    std::string target;  // the path that must be fetched
  };
  const Case cases[] = {
      {"target", "/dir/target"},
      {"../target", "/target"},
      {"./sub/../target", "/dir/target"},
      {"/a/./b/../target", "/a/target"},
      {"%2e%2e/target", "/target"},
      {"/a/.%2E/%2e%2e/target", "/target"},
      {"\\target", "/target"},
      {"\\\\" + host + "\\target", "/target"},
      {"/\\" + host + "/a/target", "/a/target"},
      {"//" + host + "/dir/target", "/dir/target"},
      {"http:target", "/dir/target"},
      {"HTTP://" + host + "/target", "/target"},
      {"http://127.1:" + std::to_string(server_.port()) + "/a/target", "/a/target"},
      {" /tar\tget ", "/target"},
      {"/a b", "/a b"},
  };
  // Each target serves its own path as its body, so the body shows which path was fetched.
  for (const std::string target : {"/dir/target", "/target", "/a/target", "/a b"}) server_.serve_text(target, target);
  for (const auto& c : cases) {
    server_.serve("/dir/moved", redirect(c.location));
    for (const auto& kind : request_kinds()) {
      SCOPED_TRACE(kind.name + " \"" + c.location + "\"");
      auto got = kind.run({}, server_.url("/dir/moved"));
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got->first, 200);
      // A kind that reads no body still gets status 200, with an empty body.
      EXPECT_EQ(got->second, kind.reads_body ? c.target : "");
    }
  }
}

// A 300 without a Location is not followed. The answer is the 300 itself, even when it is reached
// through a 302.
TEST_F(HttpClientTest, AThreeHundredWithoutALocationIsTheAnswerEvenAfterARedirect) {
  ServedResponse choices = body_with("choices", Delivery::ContentLength);
  choices.status = 300;
  server_.serve("/choices", choices);
  server_.serve("/moved", redirect(server_.url("/choices")));
  for (const auto& kind : request_kinds()) {
    auto got = kind.run({}, server_.url("/moved"));
    ASSERT_TRUE(got.ok()) << kind.name << ": " << got.error();
    EXPECT_EQ(got->first, 300) << kind.name;
    EXPECT_EQ(got->second, kind.reads_body ? "choices" : "") << kind.name;
  }
}

TEST_F(HttpClientTest, AThreeHundredWhoseLocationIsBlankIsTheAnswer) {
  // Read as an address, each of these is nothing: following it would fetch the same address again.
  const std::string locations[] = {"", " ", "\t", " \t  ", "\x01", " \x0b\x0c\x1f "};
  for (const auto& location : locations) {
    // A raw response, so the Location value goes out byte for byte. Content-Length: 5 frames
    // "found".
    ScriptedServer blank({{"HTTP/1.1 302 Found\r\nLocation:" + location + "\r\nContent-Length: 5\r\n\r\nfound"}});
    for (const auto& kind : request_kinds()) {
      SCOPED_TRACE(kind.name + " \"" + location + "\"");
      auto got = kind.run(stall_guarded_limits(), blank.url("/moved"));
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got->first, 302);
      EXPECT_EQ(got->second, kind.reads_body ? "found" : "");
    }
    // Each kind opened exactly one connection, so none went back to the server to follow the blank
    // Location.
    EXPECT_EQ(blank.connections(), request_kinds().size());
  }
}

// ping and pong redirect to each other, and both have endless bodies.
TEST_F(HttpClientTest, ALoopOfRedirectsWithEndlessBodiesFailsAfterTheTenth) {
  server_.serve("/ping", redirect(server_.url("/pong"), 302, true));
  server_.serve("/pong", redirect(server_.url("/ping"), 302, true));
  for (const auto& kind : request_kinds()) {
    SCOPED_TRACE(kind.name);
    auto got = kind.run({}, server_.url("/ping"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "Number of redirects hit maximum amount: Maximum (10) redirects followed");
  }
  // Ten redirects from ping fetch ping six times and pong five times for each kind, and the
  // eleventh redirect is refused. Every one of those endless bodies must have been ended by the
  // client.
  auto ends = server_.wait_for_endless_ends("/ping", 6 * request_kinds().size());
  auto more = server_.wait_for_endless_ends("/pong", 5 * request_kinds().size());
  ends.insert(ends.end(), more.begin(), more.end());
  EXPECT_EQ(ends, std::vector<bool>(ends.size(), true));
}

TEST_F(HttpClientTest, ARedirectDeclaredEmptyKeepsItsConnectionAndAnyOtherIsCutUnread) {
  server_.serve_text("/target", "here");
  // The server records the client's port as a REMOTE_PORT header, so equal ports mean the same
  // connection.
  auto remote_port = [](const RecordedRequest& request) { return request.headers.find("REMOTE_PORT")->second; };
  struct Case {
    std::size_t body_size;
    Delivery delivery;
    bool same_connection;
  };
  // Only a redirect that declares a length of 0 keeps its connection. Any other redirect body is
  // cut unread, which closes the connection.
  const Case cases[] = {
      {0, Delivery::ContentLength, true},
      {1, Delivery::ContentLength, false},
      {64 * 1024, Delivery::ContentLength, false},
      {0, Delivery::Chunked, false},  // an empty chunked body is known only once it has been read
      {64 * 1024, Delivery::Chunked, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.body_size) + (c.delivery == Delivery::Chunked ? " chunked" : ""));
    ServedResponse moved = redirect(server_.url("/target"));
    moved.body = std::string(c.body_size, 'r');
    moved.delivery = c.delivery;
    server_.serve("/moved", moved);
    HttpClient client;
    auto got = client.get_text(server_.url("/moved"));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->body, "here");
    auto requests = server_.requests();
    ASSERT_GE(requests.size(), 2u);
    // Compares the redirect's request, second to last, with the target's request, last.
    EXPECT_EQ(remote_port(requests[requests.size() - 2]) == remote_port(requests.back()), c.same_connection);
  }
}

TEST_F(HttpClientTest, TransportFailuresNameTheirKindBeforeLibcurlsTexts) {
  ServedResponse dropped = body_with(std::string(1000, 'a'), Delivery::ContentLength);
  // The server closes the connection after sending 10 of the 1000 bytes.
  dropped.drop_after_bytes = 10;
  server_.serve("/dropped", dropped);
  int closed_port = 0;
  {
    // A server started and then stopped leaves a port with nothing listening on it.
    PublisherServer gone;
    closed_port = gone.port();
  }
  struct Case {
    std::string url;
    std::string starts_with;
  };
  // The last two addresses have no scheme. They fail with a parse error or a protocol error and
  // never reach the server.
  std::vector<Case> cases = {
      {server_.url("/dropped"), "network error: Transferred a partial file: "},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/x", "network error: Couldn't connect to server: "},
      {"ftp://127.0.0.1/x", "Unsupported protocol: "},
      {"http://", "URL using bad/illegal format or missing URL: "},
      {"127.0.0.1:" + std::to_string(server_.port()) + "/dropped", "URL using bad/illegal format or missing URL: "},
      {"localhost:" + std::to_string(server_.port()) + "/dropped", "Unsupported protocol: "},
  };
  for (const auto& c : cases) {
    HttpClient client;
    auto got = client.get_text(c.url);
    ASSERT_FALSE(got.ok()) << c.url;
    EXPECT_EQ(got.error().rfind(c.starts_with, 0), 0u) << c.url << ": " << got.error();
    auto posted = client.post_json(c.url, "{}");
    ASSERT_FALSE(posted.ok()) << c.url;
    EXPECT_EQ(posted.error().rfind(c.starts_with, 0), 0u) << c.url << ": " << posted.error();
  }
  // Only the two requests to the full /dropped address, one GET and one POST, arrived.
  EXPECT_EQ(server_.request_count("/dropped"), 2u) << "an address without a scheme is never guessed to be http";
}

TEST_F(HttpClientTest, AStalledTransferEndsWithTheTimeOutText) {
  ServedResponse stalled = body_with(std::string(100, 'a'), Delivery::ContentLength);
  stalled.stall_after_bytes = 0;  // headers, then silence
  server_.serve("/stalled", stalled);
  HttpLimits limits;
  // With a floor of 1 byte a second over a 1 s window, the silence after the head ends the
  // transfer.
  limits.stall_bytes_per_second = 1;
  limits.stall_time = std::chrono::seconds(1);
  HttpClient client(limits);
  auto got = client.get_text(server_.url("/stalled"));
  ASSERT_FALSE(got.ok());
  // libcurl's timeout text comes after the kind keyword, followed by a detail.
  EXPECT_EQ(got.error().rfind("request timed out: Timeout was reached: ", 0), 0u) << got.error();
}

// Addresses are trimmed of blanks around them and may hold a raw space in the path. Dot segments
// are removed, and backslashes count as slashes after a scheme in any case.
TEST_F(HttpClientTest, AddressesAreReadAsTheUrlStandardReadsThem) {
  server_.serve_text("/a b/m.json", "spaced");
  server_.serve_text("/m.json", "plain");
  const std::pair<std::string, std::string> cases[] = {
      {" \t" + server_.url("/m.json") + "\n ", "plain"},
      {server_.url("/a b/m.json"), "spaced"},
      {server_.url("/x/../m.json"), "plain"},
      {"HTTP:\\\\127.0.0.1:" + std::to_string(server_.port()) + "\\m.json", "plain"},
  };
  for (const auto& [address, body] : cases) {
    HttpClient client;
    auto got = client.get_text(address);
    ASSERT_TRUE(got.ok()) << address << ": " << got.error();
    EXPECT_EQ(got->body, body) << address;
    auto posted = client.post_json(address, "{}");
    ASSERT_TRUE(posted.ok()) << address << ": " << posted.error();
    EXPECT_EQ(posted->body, body) << address;
  }
}

TEST_F(HttpClientTest, ARedirectToAnotherSchemeIsRefused) {
  qw::testing::TempFolder files;
  qw::testing::write_file(files / "secret.txt", "local file");
  // A local file, ftp and gopher: none of them may be fetched through a redirect.
  const std::string targets[] = {"file://" + (files / "secret.txt").string(), "ftp://127.0.0.1/x",
                                 "gopher://127.0.0.1/x"};
  for (const auto& target : targets) {
    ServedResponse redirect;
    redirect.status = 302;
    redirect.redirect_to = target;
    server_.serve("/elsewhere", redirect);
    HttpClient client;
    auto got = client.get_text(server_.url("/elsewhere"));
    // The message, including got->body, is built only when the call unexpectedly succeeded.
    ASSERT_FALSE(got.ok()) << target << " gave " << got->body;
    EXPECT_EQ(got.error().rfind("Unsupported protocol", 0), 0u) << got.error();
  }
}

TEST_F(HttpClientTest, OneClientServesSeveralThreadsAtOnce) {
  ServedResponse held = body_with("held", Delivery::ContentLength);
  held.held = true;
  server_.serve("/held", held);
  server_.serve("/quick", body_with(std::string(50000, 'q'), Delivery::Chunked));
  HttpClient client;
  // Six threads making 20 requests each share one client while a seventh request is held.
  constexpr int kThreads = 6;
  constexpr int kRequestsEach = 20;
  std::vector<std::string> failures(kThreads);
  std::string held_failure;
  std::vector<std::thread> threads;
  // One request waits on the server the whole time while the others come and go.
  std::thread waiting([&] {
    auto got = client.get_text(server_.url("/held"));
    if (!got.ok() || got->body != "held") held_failure = "held request failed";
  });
  // Waits until the held request has reached the server, so the other requests run while it is
  // outstanding.
  server_.wait_for_requests("/held", 1);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own slot and stops at its first failure.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequestsEach; ++i) {
        auto got = client.get_text(server_.url("/quick"));
        if (!got.ok()) {
          failures[t] = got.error();
          return;
        }
        if (got->body.size() != 50000u) {
          failures[t] = "short body";
          return;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The held response is released only after the quick threads have finished.
  server_.release_held();
  waiting.join();
  EXPECT_EQ(held_failure, "");
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  // 6 × 20 = 120 requests to /quick arrived.
  EXPECT_EQ(server_.request_count("/quick"), static_cast<std::size_t>(kThreads * kRequestsEach));
}

TEST_F(HttpClientTest, ABodyOverTheBoundEndsTheTransferWithAndWithoutDeclaredLength) {
  HttpLimits limits;
  // With a bound of 64 bytes, a 65-byte body fails and a 64-byte body passes, for each framing.
  limits.max_body_bytes = 64;
  for (Delivery delivery : {Delivery::ContentLength, Delivery::Chunked, Delivery::NoContentLength}) {
    server_.serve("/big", body_with(std::string(65, 'b'), delivery));
    server_.serve("/fits", body_with(std::string(64, 'b'), delivery));
    HttpClient client(limits);
    auto big = client.get_text(server_.url("/big"));
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error(), "Maximum file size exceeded");
    auto fits = client.get_text(server_.url("/fits"));
    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_EQ(fits->body.size(), 64u);
    // The bound is the final body's: a redirect's body is never read, however long it says it is.
    ServedResponse moved = redirect(server_.url("/fits"));
    moved.body = std::string(65, 'r');
    moved.delivery = delivery;
    server_.serve("/moved", moved);
    auto followed = client.get_text(server_.url("/moved"));
    ASSERT_TRUE(followed.ok()) << followed.error();
    EXPECT_EQ(followed->body.size(), 64u);
  }
}

TEST_F(HttpClientTest, StreamingGivesTheChunksInOrderAndTheDeclaredLengthOnlyWhenExact) {
  std::string body;
  for (int i = 0; i < 50000; ++i) body += std::to_string(i);
  struct Case {
    Delivery delivery;
    std::optional<std::uint64_t> length;
  };
  // content_length is given only when the server declared a length. Chunked and close-delimited
  // bodies give none.
  for (const Case& c : {Case{Delivery::ContentLength, body.size()}, Case{Delivery::Chunked, std::nullopt},
                        Case{Delivery::NoContentLength, std::nullopt}}) {
    server_.serve("/stream", body_with(body, c.delivery));
    HttpClient client;
    std::string received;
    int starts = 0;
    HttpStreamStart start;
    HttpStreamHandlers handlers{[&](const HttpStreamStart& s) {
                                  ++starts;
                                  start = s;
                                  return success();
                                },
                                [&](std::string_view chunk) {
                                  received.append(chunk);
                                  return success();
                                }};
    auto status = client.get_streamed(server_.url("/stream"), handlers);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(*status, 200);
    EXPECT_EQ(received, body);
    // The start handler runs exactly once, before the chunks.
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(start.status, 200);
    // For ContentLength the declared length equals the size of the whole body.
    EXPECT_EQ(start.content_length, c.length);
  }
}

TEST_F(HttpClientTest, StreamingStopsWithTheHandlersMessage) {
  ServedResponse missing = body_with("gone", Delivery::ContentLength);
  missing.status = 404;
  server_.serve("/missing", missing);
  server_.serve("/empty", body_with("", Delivery::ContentLength));
  server_.serve("/data", body_with(std::string(100000, 'd'), Delivery::ContentLength));
  HttpClient client;

  int chunks = 0;
  // check_status turns the 404 into an error in the start handler. That error ends the transfer
  // before any chunk is delivered.
  HttpStreamHandlers refuse_status{[](const HttpStreamStart& s) { return check_status(s.status, s.url); },
                                   [&](std::string_view) {
                                     ++chunks;
                                     return success();
                                   }};
  auto refused = client.get_streamed(server_.url("/missing"), refuse_status);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "HTTP status 404 Not Found for url " + server_.url("/missing"));
  EXPECT_EQ(chunks, 0);

  bool empty_started = false;
  // An empty body still gets a start, with a length of 0. The chunk handler is null, and an empty
  // body gives no chunks.
  HttpStreamHandlers note_start{[&](const HttpStreamStart& s) {
                                  empty_started = true;
                                  EXPECT_EQ(s.content_length, std::optional<std::uint64_t>(0));
                                  return success();
                                },
                                nullptr};
  ASSERT_TRUE(client.get_streamed(server_.url("/empty"), note_start).ok());
  EXPECT_TRUE(empty_started);

  // A failure from the chunk handler ends the transfer, and its message becomes the result
  // unchanged.
  HttpStreamHandlers refuse_chunk{nullptr, [](std::string_view) { return Status(fail("disk full")); }};
  auto stopped = client.get_streamed(server_.url("/data"), refuse_chunk);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "disk full");
}

// Both drivers of a streamed GET: the client's easy handle and the multi handle.
struct StreamDriver {
  // Used in traces.
  std::string name;
  // Runs one streamed GET with the given handlers, options and limits, and gives the final status.
  std::function<Result<long>(const std::string& url, const HttpStreamHandlers&, const HttpGetOptions&,
                             const HttpLimits&)>
      get_with_limits;

  // Options and limits default, so most calls pass only the address and the handlers.
  Result<long> get(const std::string& url, const HttpStreamHandlers& handlers, const HttpGetOptions& options = {},
                   const HttpLimits& limits = {}) const {
    return get_with_limits(url, handlers, options, limits);
  }
};

// Built once: the easy-handle driver and the multi-handle driver.
const std::vector<StreamDriver>& stream_drivers() {
  static const std::vector<StreamDriver> drivers = {
      {"get_streamed",
       [](const std::string& url, const HttpStreamHandlers& handlers, const HttpGetOptions& options,
          const HttpLimits& limits) { return HttpClient(limits).get_streamed(url, handlers, options); }},
      {"start_get", [](const std::string& url, const HttpStreamHandlers& handlers, const HttpGetOptions& options,
                       const HttpLimits& limits) { return multi_stream(url, handlers, limits, options); }},
  };
  return drivers;
}

TEST_F(HttpClientTest, TheStreamStartsOnceTheFinalHeadIsReadBeforeAnyOfTheBody) {
  ServedResponse silent_body = body_with(std::string(100, 'a'), Delivery::ContentLength);
  silent_body.stall_after_bytes = 0;  // the head, then nothing
  server_.serve("/silent-body", silent_body);
  server_.serve("/moved", redirect(server_.url("/silent-body")));
  // A driver that waited for the body would end here instead, after the stall window.
  HttpLimits limits = stall_guarded_limits();
  // A 5 s stall window: a driver that waited for the silent body would end with a timeout instead.
  limits.stall_time = std::chrono::seconds(5);
  for (const auto& driver : stream_drivers()) {
    for (const std::string path : {"/silent-body", "/moved"}) {
      SCOPED_TRACE(driver.name + " " + path);
      std::vector<HttpStreamStart> starts;
      int chunks = 0;
      HttpStreamHandlers handlers{[&](const HttpStreamStart& start) {
                                    starts.push_back(start);
                                    // Failing in the start handler ends the transfer at once.
                                    // Getting this message back, not a timeout, shows the start
                                    // came before any body.
                                    return Status(fail("seen the head"));
                                  },
                                  [&](std::string_view) {
                                    ++chunks;
                                    return success();
                                  }};
      auto got = driver.get(server_.url(path), handlers, {}, limits);
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), "seen the head");
      ASSERT_EQ(starts.size(), 1u);
      EXPECT_EQ(starts[0].status, 200);
      // Through /moved, the start reports the final address, not the redirect.
      EXPECT_EQ(starts[0].url, server_.url("/silent-body"));
      EXPECT_EQ(starts[0].content_length, std::optional<std::uint64_t>(100));
      EXPECT_EQ(chunks, 0);
    }
  }
}

TEST_F(HttpClientTest, ARangedGetAsksForTheRestAndTellsWhatTheServerSent) {
  std::string body;
  for (int i = 0; body.size() < 1000; ++i) body += std::to_string(i) + ",";
  // Exactly 1000 bytes, so the rest from 400 is bytes 400 to 999.
  body.resize(1000);
  const std::string etag = "\"v2\"";
  const std::string last_modified = "Wed, 21 Oct 2015 07:28:00 GMT";
  ServedResponse file = body_with(body, Delivery::ContentLength);
  file.etag = etag;
  file.last_modified = last_modified;
  server_.serve("/file", file);
  server_.serve("/moved", redirect(server_.url("/file")));
  ServedResponse no_ranges = body_with(body, Delivery::ContentLength);
  no_ranges.ignores_range = true;
  server_.serve("/no-ranges", no_ranges);
  struct Case {
    std::string path;
    HttpGetOptions options;
    long status;
    std::string received;
    std::optional<HttpContentRange> content_range;
  };
  // Stands for "bytes 400-999/1000".
  const HttpContentRange rest{HttpByteRange{400, 999}, 1000};
  // A matching etag, a matching date or no validator gives 206 and the rest. A stale tag gives 200
  // and the whole body. A start at 1000, past the last byte, gives 416 with only the full length.
  // A server that ignores Range sends 200 and the whole body.
  const std::vector<Case> cases = {
      {"/file", {400, etag}, 206, body.substr(400), rest},
      {"/file", {400, last_modified}, 206, body.substr(400), rest},
      {"/file", {400, ""}, 206, body.substr(400), rest},
      {"/file", {0, etag}, 206, body, HttpContentRange{HttpByteRange{0, 999}, 1000}},
      {"/file", {999, etag}, 206, body.substr(999), HttpContentRange{HttpByteRange{999, 999}, 1000}},
      // The file changed since the validator was taken: it comes whole.
      {"/file", {400, "\"v1\""}, 200, body, std::nullopt},
      {"/file", {1000, etag}, 416, "", HttpContentRange{std::nullopt, 1000}},
      {"/moved", {400, etag}, 206, body.substr(400), rest},
      {"/no-ranges", {400, etag}, 200, body, std::nullopt},
      {"/file", {}, 200, body, std::nullopt},
  };
  for (const auto& driver : stream_drivers()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(driver.name + " " + c.path + " from " + std::to_string(c.options.range_from.value_or(0)) + " " +
                   c.options.if_range);
      std::vector<HttpStreamStart> starts;
      std::string received;
      HttpStreamHandlers handlers{[&](const HttpStreamStart& start) {
                                    starts.push_back(start);
                                    return success();
                                  },
                                  [&](std::string_view chunk) {
                                    received.append(chunk);
                                    return success();
                                  }};
      const std::size_t requests_before = server_.requests().size();
      auto status = driver.get(server_.url(c.path), handlers, c.options);
      ASSERT_TRUE(status.ok()) << status.error();
      EXPECT_EQ(*status, c.status);
      EXPECT_TRUE(received == c.received) << received.size();
      ASSERT_EQ(starts.size(), 1u);
      EXPECT_EQ(starts[0].status, c.status);
      EXPECT_EQ(starts[0].content_range, c.content_range);
      // content_length is the length of this response's body, not the full size of the file.
      EXPECT_EQ(starts[0].content_length, std::optional<std::uint64_t>(c.received.size()));
      // /no-ranges sends neither an etag nor a date.
      EXPECT_EQ(starts[0].etag, c.path == "/no-ranges" ? "" : etag);
      EXPECT_EQ(starts[0].last_modified, c.path == "/no-ranges" ? "" : last_modified);
      // Every request of the transfer, a redirect's too, carried the headers.
      auto requests = server_.requests();
      ASSERT_GT(requests.size(), requests_before);
      // Every request of the transfer, the redirect's included, is checked for the headers.
      for (std::size_t i = requests_before; i < requests.size(); ++i) {
        const auto& headers = requests[i].headers;
        auto range = headers.find("Range");
        auto if_range = headers.find("If-Range");
        // With no range_from, neither Range nor If-Range may be sent.
        if (!c.options.range_from) {
          EXPECT_EQ(range, headers.end());
          EXPECT_EQ(if_range, headers.end());
          continue;
        }
        ASSERT_NE(range, headers.end());
        EXPECT_EQ(range->second, "bytes=" + std::to_string(*c.options.range_from) + "-");
        if (c.options.if_range.empty()) {
          EXPECT_EQ(if_range, headers.end());
        } else {
          ASSERT_NE(if_range, headers.end());
          EXPECT_EQ(if_range->second, c.options.if_range);
        }
      }
    }
  }
}

TEST_F(HttpClientTest, AValidatorThatIsNoHeaderTextIsRefusedBeforeAnythingIsSent) {
  server_.serve_text("/file", "whole");
  // CR LF with an injected header, a bare LF, a NUL (the length of 5 keeps it) and DEL.
  const std::string validators[] = {"\"v1\"\r\nX-Injected: 1", "\"v1\"\n", std::string("\"v1\0\"", 5), "\x7f"};
  for (const auto& driver : stream_drivers()) {
    for (const auto& validator : validators) {
      SCOPED_TRACE(driver.name);
      auto got = driver.get(server_.url("/file"), {}, HttpGetOptions{0, validator});
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), "If-Range validator holds a control character");
    }
  }
  // Each refusal happened before connecting, so no request reached the server.
  EXPECT_EQ(server_.request_count("/file"), 0u);
}

TEST(ContentRange, ReadsTheFormsOfRfc9110AndNothingElse) {
  using Range = std::optional<HttpContentRange>;
  const auto part = [](std::uint64_t first, std::uint64_t last, std::optional<std::uint64_t> length) {
    return Range(HttpContentRange{HttpByteRange{first, last}, length});
  };
  const std::pair<std::string, Range> cases[] = {
      {"bytes 0-499/1234", part(0, 499, 1234)},
      {"bytes 500-1233/1234", part(500, 1233, 1234)},
      {"bytes 0-0/1", part(0, 0, 1)},
      {"bytes 100-199/*", part(100, 199, std::nullopt)},
      {"bytes */1234", HttpContentRange{std::nullopt, 1234}},
      {"bytes */0", HttpContentRange{std::nullopt, 0}},
      {"BYTES 1-2/3", part(1, 2, 3)},
      {" \tbytes 1-2/3 \t", part(1, 2, 3)},
      {"bytes 0-18446744073709551614/18446744073709551615", part(0, 18446744073709551614u, 18446744073709551615u)},
      {"", std::nullopt},
      {"bytes", std::nullopt},
      {"bytes ", std::nullopt},
      {"bytes 5-4/10", std::nullopt},
      {"bytes 0-10/10", std::nullopt},
      {"bytes 0-0/0", std::nullopt},
      {"bytes */*", std::nullopt},
      {"items 0-1/2", std::nullopt},
      {"bytes=0-1/2", std::nullopt},
      {"bytes  0-1/2", std::nullopt},
      {"bytes 0-1", std::nullopt},
      {"bytes -1/2", std::nullopt},
      {"bytes 0-/2", std::nullopt},
      {"bytes 0-1/2x", std::nullopt},
      {"bytes 0-1/+2", std::nullopt},
      {"bytes 0x1-2/3", std::nullopt},
      {"bytes 1-2/3/4", std::nullopt},
      {"bytes 0-1/18446744073709551616", std::nullopt},
      {"bytes 18446744073709551616-1/2", std::nullopt},
  };
  // Each failing row prints the value it was given.
  for (const auto& [value, range] : cases) EXPECT_EQ(parse_content_range(value), range) << value;
}

TEST(IfRangeValidator, IsTheStrongEtagElseTheDateWhenThereIsNoEtag) {
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  struct Case {
    std::string etag, last_modified, validator;
  };
  // A strong etag wins, and the date is used only when there is no etag at all. An empty result
  // means no If-Range is sent.
  const Case cases[] = {
      {"\"v1\"", date, "\"v1\""},
      {"\"v1\"", "", "\"v1\""},
      {"", date, date},
      {"W/\"v1\"", date, ""},  // a weak tag validates no range, and with a tag the date may not stand in
      {"", "", ""},
  };
  for (const auto& c : cases) {
    HttpStreamStart start;
    start.etag = c.etag;
    start.last_modified = c.last_modified;
    EXPECT_EQ(if_range_validator(start), c.validator) << c.etag << " " << c.last_modified;
  }
}

// post_json_for_status returns the status as soon as the head arrives, for success and error
// statuses alike, and leaves the body unread.
TEST_F(HttpClientTest, PostForStatusGivesTheStatusAndLeavesTheBodyUnread) {
  struct Case {
    std::string path;
    int status;
    std::string body;
    bool endless;
    bool silent = false;  // the head, then nothing
  };
  // Endless bodies and bodies that go silent after the head would both keep a reading transfer
  // from ending.
  const Case cases[] = {
      {"/ok", 200, "{}", false},
      {"/empty", 204, "", false},
      {"/missing", 404, "gone", false},
      {"/endless", 200, "", true},
      {"/endless-error", 503, "", true},
      {"/silent", 200, "{}", false, true},
      {"/silent-error", 500, "{}", false, true},
  };
  // A stall bound that a transfer waiting for the silent body would meet.
  HttpLimits limits = stall_guarded_limits();
  limits.stall_time = std::chrono::seconds(5);
  for (const auto& c : cases) {
    ServedResponse served = body_with(c.body, Delivery::ContentLength);
    served.status = c.status;
    served.endless = c.endless;
    if (c.silent) served.stall_after_bytes = 0;
    server_.serve(c.path, served);
    HttpClient client(limits);
    auto got = client.post_json_for_status(server_.url(c.path), "{\"a\":1}");
    ASSERT_TRUE(got.ok()) << c.path << ": " << got.error();
    EXPECT_EQ(*got, c.status) << c.path;
    // The server sees the client end the endless body.
    if (c.endless) {
      EXPECT_EQ(server_.wait_for_endless_ends(c.path, 1), std::vector<bool>{true}) << c.path;
    }
  }
  auto requests = server_.requests();
  // One request for each case: nothing was sent twice.
  ASSERT_EQ(requests.size(), std::size(cases));
  // The POST carried the JSON body and its content type.
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "{\"a\":1}");
  EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/json");
}

TEST_F(HttpClientTest, PostSendsTheJsonBodyWithItsContentType) {
  server_.serve_text("/session", "{\"token\":\"t\"}");
  HttpClient client;
  auto got = client.post_json(server_.url("/session"), "{\"a\":\"\xD0\x96\"}");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->body, "{\"token\":\"t\"}");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "{\"a\":\"\xD0\x96\"}");
  auto type = requests[0].headers.find("Content-Type");
  ASSERT_NE(type, requests[0].headers.end());
  EXPECT_EQ(type->second, "application/json");
}

TEST_F(HttpClientTest, RequestsOfOneClientShareItsConnectionsAndNewClientsDoNot) {
  server_.serve_text("/a", "a");
  // Reads the client port that the server recorded for the request at this index.
  auto remote_port = [&](size_t index) {
    auto requests = server_.requests();
    return requests.at(index).headers.find("REMOTE_PORT")->second;
  };
  HttpClient shared;
  ASSERT_TRUE(shared.get_text(server_.url("/a")).ok());
  ASSERT_TRUE(shared.get_text(server_.url("/a")).ok());
  // Two requests from one client reuse a single connection.
  EXPECT_EQ(remote_port(0), remote_port(1));
  HttpClient fresh;
  ASSERT_TRUE(fresh.get_text(server_.url("/a")).ok());
  // A new client opens its own connection instead of taking over the first client's.
  EXPECT_NE(remote_port(1), remote_port(2));
}

// Statuses from 400 to 599 fail, with the reason phrase when one is known. 499 and 599 have none.
// Statuses below 400, and 600 and above, pass.
TEST(CheckStatus, ErrorsFrom400To599NameTheStatusAndTheAddress) {
  struct Case {
    long status;
    std::string error;  // empty: passes
  };
  // An empty error text means the status must pass.
  std::vector<Case> cases = {
      {200, ""},
      {304, ""},
      {399, ""},
      {400, "HTTP status 400 Bad Request for url http://h/p"},
      {404, "HTTP status 404 Not Found for url http://h/p"},
      {499, "HTTP status 499 for url http://h/p"},
      {503, "HTTP status 503 Service Unavailable for url http://h/p"},
      {599, "HTTP status 599 for url http://h/p"},
      {600, ""},
  };
  for (const auto& c : cases) {
    Status status = check_status(c.status, "http://h/p");
    if (c.error.empty()) {
      EXPECT_TRUE(status.ok()) << c.status;
    } else {
      ASSERT_FALSE(status.ok()) << c.status;
      EXPECT_EQ(status.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace qw::platform
