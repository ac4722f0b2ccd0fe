// A local stand-in for the publisher's servers: real HTTP on 127.0.0.1.
//
// Serves what the test puts at a path, with a chosen status and delivery
// (Content-Length, none, chunked), a delay before answering, a connection
// dropped or stalled part-way through the body, redirects, and byte ranges
// with their validators. Every request is recorded. A path with nothing served answers 404 with a small HTML page.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_folder.hpp"

namespace httplib {
class Server;
struct Response;
class DataSink;
}  // namespace httplib

namespace qw::testing {

enum class Delivery { ContentLength, NoContentLength, Chunked };

struct ServedResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  Delivery delivery = Delivery::ContentLength;
  std::chrono::milliseconds delay{0};  // before the response starts
  // Closes the connection after this many body bytes (the declared length stays the full one).
  std::optional<std::size_t> drop_after_bytes;
  // Sends this many body bytes and then nothing more until the server stops.
  std::optional<std::size_t> stall_after_bytes;
  // A Location header with the status (and the body, delivered as any other).
  std::optional<std::string> redirect_to;
  // Sends the body in pieces of these sizes (the rest as one last piece),
  // pausing between them, so the client receives each piece on its own.
  std::vector<std::size_t> pieces;
  std::chrono::milliseconds piece_pause{100};
  // Sends the body through the server's slow line (limit_paced_rate), in
  // slices of a tenth of a second, so a client's progress moves as it would
  // at a player's; without a limit set, as fast as any other.
  bool paced = false;
  // Waits for release_held() (or the server's end) before answering, so a
  // test can tell when a request is in flight.
  bool held = false;
  // A Range request of the form "bytes=N-" to a 200 is answered as a server
  // that honours ranges does: 206 with the body from N on (the cuts and
  // stalls above then count from N) and "Content-Range: bytes N-L/T", or 416
  // with "bytes */T" when N is not inside the body; with an If-Range that is
  // neither the etag nor the last_modified text, the whole body with 200. A
  // server that ignores ranges sends the whole body with 200 whatever it is asked.
  bool ignores_range = false;
  std::string etag;           // sent as ETag when not empty
  std::string last_modified;  // sent as Last-Modified when not empty
  // Further headers, sent as they are: with a status of 206, a server that
  // answers another range than it was asked for.
  std::vector<std::pair<std::string, std::string>> headers;
  // Chunked: sends the body again and again until the client goes away (or,
  // so a client that reads everything cannot hang the test, until
  // kEndlessBodyCap bytes went out; the connection is then dropped unended).
  bool endless = false;
};

inline constexpr std::size_t kEndlessBodyCap = 64u * 1024 * 1024;
// The most an endless body left unread may have sent before the client closed
// the connection: what the socket buffers take, with room to spare, and far
// below the cap that a client reading the whole body reaches.
inline constexpr std::size_t kUnreadEndlessBound = kEndlessBodyCap / 8;

// A redirect whose body trickles, one byte a second for kRedirectTrickle: a
// client that waits for the body before it follows takes at least that long,
// one that follows at the head takes far less than kPromptFollow.
inline constexpr std::chrono::seconds kRedirectTrickle{30};
inline constexpr std::chrono::seconds kPromptFollow{10};
ServedResponse trickling_redirect(std::string target, int status = 302);

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;
  std::string body;
};

// Requests to 127.0.0.1 must not go through a proxy of the machine running the tests.
struct NoProxyEnvironment {
  ScopedEnvironment http{"http_proxy", std::nullopt};
  ScopedEnvironment https{"https_proxy", std::nullopt};
  ScopedEnvironment all{"ALL_PROXY", std::nullopt};
  ScopedEnvironment all_lower{"all_proxy", std::nullopt};
};

class PublisherServer {
 public:
  // port 0: any free port. A fixed port is bound without SO_REUSEPORT, so a
  // second server cannot share it; throws when it cannot be bound.
  explicit PublisherServer(int port = 0);
  ~PublisherServer();
  PublisherServer(const PublisherServer&) = delete;
  PublisherServer& operator=(const PublisherServer&) = delete;

  // "http://127.0.0.1:<port>" followed by the path (which starts with "/").
  std::string url(const std::string& path) const;
  int port() const { return port_; }

  void serve(const std::string& path, ServedResponse response);
  void serve_text(const std::string& path, std::string body, std::string content_type = "application/json");
  // Answers the requests of the path with these responses in turn; the last one then stays.
  void serve_sequence(const std::string& path, std::vector<ServedResponse> responses);

  // Every paced body shares one line of this many bytes a second (0: no limit).
  void limit_paced_rate(std::size_t bytes_per_second);

  // Lets every held response go, now and from now on.
  void release_held();
  // Lets the held responses of one path go, now and from now on.
  void release_held(const std::string& path);
  // Blocks until this many requests of the path have arrived; after 30 s it fails the test.
  void wait_for_requests(const std::string& path, std::size_t count) const;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count(const std::string& path) const;
  // The most requests that were being answered at one time (held ones included).
  std::size_t peak_in_flight() const;
  // Blocks until this many endless bodies of the path have ended (after 30 s
  // it fails the test); tells for each, in order, whether it ended because the
  // client closed the connection (false: the cap was reached).
  std::vector<bool> wait_for_endless_ends(const std::string& path, std::size_t count) const;
  // The bytes of body each ended endless body of the path sent, in order.
  std::vector<std::size_t> endless_bytes_sent(const std::string& path) const;

 private:
  std::optional<ServedResponse> find(const std::string& path);
  void serve_endless(const std::string& path, const std::string& piece, const std::string& content_type,
                     httplib::Response& response);
  void wait_until_stopping();
  // Writes body[offset, end) through the slow line; false when the client went
  // away or the server stops.
  bool write_paced(httplib::DataSink& sink, const std::string& body, std::size_t offset, std::size_t end);
  // When the next slice of this many bytes has gone through the line; nullopt when the server stops.
  std::optional<std::chrono::steady_clock::time_point> take_turn_on_line(std::size_t bytes);
  void wait_until_released(const std::string& path);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread listener_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool released_ = false;
  std::map<std::string, ServedResponse> routes_;
  std::map<std::string, std::vector<ServedResponse>> sequences_;  // next response first
  std::set<std::string> released_paths_;
  std::size_t paced_rate_ = 0;
  std::chrono::steady_clock::time_point line_free_at_{};
  std::size_t in_flight_ = 0;
  std::size_t peak_in_flight_ = 0;
  struct EndlessEnd {
    bool client_left = false;
    std::size_t bytes_sent = 0;
  };
  std::map<std::string, std::vector<EndlessEnd>> endless_ends_;
  std::vector<RecordedRequest> requests_;
};

// Waits for the one endless body of the path to end and expects that the
// client closed the connection after reading little of it.
void expect_endless_body_left_unread(const PublisherServer& server, const std::string& path);

}  // namespace qw::testing
