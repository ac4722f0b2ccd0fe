#include "support/publisher_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace qw::testing {
namespace {

constexpr std::size_t kServerThreads = 32;
constexpr std::string_view kNotFoundPage = "<html><body><h1>404 Not Found</h1></body></html>";

// The N of a "Range: bytes=N-" header; nullopt for none or any other form.
std::optional<std::size_t> range_start(const httplib::Request& request) {
  const std::string range = request.get_header_value("Range");
  constexpr std::string_view kPrefix = "bytes=";
  // Only the open-ended form "bytes=N-" is accepted; "bytes=-", "bytes=-500" and "bytes=0-99" all
  // give nullopt. Example: "bytes=100-" gives 100.
  if (!range.starts_with(kPrefix) || !range.ends_with('-') || range.size() == kPrefix.size() + 1) return std::nullopt;
  const std::string digits = range.substr(kPrefix.size(), range.size() - kPrefix.size() - 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return static_cast<std::size_t>(std::stoull(digits));
}

// A ranged request to a 200 answered as a server that honours ranges
// answers it: the response's status, body and headers changed to the part.
void answer_range(const httplib::Request& request, ServedResponse& served, httplib::Response& response) {
  const auto start = range_start(request);
  // served is this request's copy, so changing its status and body leaves the route untouched; a
  // non-200 answer or a route that ignores ranges is sent whole.
  if (!start || served.ignores_range || served.status != 200) return;
  if (request.has_header("If-Range")) {
    const std::string validator = request.get_header_value("If-Range");
    // A weak ETag never matches, and a validator that matches neither sends the whole 200 body, as
    // for a changed file.
    const bool same_file = (!served.etag.empty() && validator == served.etag && !served.etag.starts_with("W/")) ||
                           (!served.last_modified.empty() && validator == served.last_modified);
    if (!same_file) return;
  }
  const std::size_t total = served.body.size();
  if (*start >= total) {
    served.status = 416;
    served.body.clear();
    response.set_header("Content-Range", "bytes */" + std::to_string(total));
    return;
  }
  served.status = 206;
  served.body = served.body.substr(*start);
  response.set_header("Content-Range", "bytes " + std::to_string(*start) + "-" + std::to_string(total - 1) + "/" +
                                           std::to_string(total));
}

// Writes body[offset, end) to the sink; false when the client went away.
bool write_part(httplib::DataSink& sink, const std::string& body, std::size_t offset, std::size_t end) {
  if (end <= offset) return true;
  return sink.write(body.data() + offset, end - offset);
}

}  // namespace

PublisherServer::PublisherServer(int port) : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex_);
      // Every request is recorded before its route is looked up, so 404s are counted too.
      RecordedRequest recorded{request.method, request.path, {}, request.body};
      for (const auto& [name, value] : request.headers) recorded.headers.emplace(name, value);
      requests_.push_back(std::move(recorded));
      peak_in_flight_ = std::max(peak_in_flight_, ++in_flight_);
    }
    changed_.notify_all();
    // The guard lowers in_flight_ on every way out of the handler, 404 included; the count covers
    // the handler only, not a body a provider writes after it returns.
    struct InFlight {
      PublisherServer* server;
      ~InFlight() {
        std::lock_guard lock(server->mutex_);
        --server->in_flight_;
      }
    } in_flight{this};
    // find pops the next sequence entry, so this response belongs to this request alone.
    auto served = find(request.path);
    if (!served) {
      response.status = 404;
      response.set_content(std::string(kNotFoundPage), "text/html");
      return;
    }
    // Blocks this pool thread until release_held() for all paths or for this one, or until the
    // server stops.
    if (served->held) wait_until_released(request.path);
    if (served->delay.count() > 0) std::this_thread::sleep_for(served->delay);
    if (!served->etag.empty()) response.set_header("ETag", served->etag);
    if (!served->last_modified.empty()) response.set_header("Last-Modified", served->last_modified);
    for (const auto& [name, value] : served->headers) response.set_header(name, value);
    answer_range(request, *served, response);
    // The library would cut the body again by the Range itself (in 0.11 wrongly
    // for a start past the end); the request is its own, not const, so it is
    // told there is no range left to apply.
    const_cast<httplib::Request&>(request).ranges.clear();
    // Set after answer_range, which may have turned 200 into 206 or 416.
    response.status = served->status;
    if (served->redirect_to) response.set_header("Location", *served->redirect_to);
    if (served->endless) {
      serve_endless(request.path, served->body, served->content_type, response);
      return;
    }
    auto body = std::make_shared<std::string>(served->body);
    // limit is how much body goes out before ending, dropping or stalling; when both cut points
    // are set, the smaller wins. Example: 1000 bytes with drop_after_bytes 300 sends 300 bytes,
    // then the connection closes short of the declared length.
    std::size_t limit = body->size();
    bool drop = false, stall = false;
    if (served->drop_after_bytes) limit = std::min(limit, *served->drop_after_bytes), drop = true;
    if (served->stall_after_bytes) limit = std::min(limit, *served->stall_after_bytes), stall = true;
    // Sends the allowed part (in one go or in the given pieces), then ends, drops or stalls.
    auto finish_part = [this, body, limit, drop, stall, pieces = served->pieces, pause = served->piece_pause,
                        paced = served->paced](httplib::DataSink& sink) {
      std::size_t sent = 0;
      // Each piece is clamped to limit, and a pause follows every piece, the last included.
      // Example: pieces {10, 20} send bytes 0-9, pause, 10-29, pause, then the rest from 30.
      for (std::size_t piece : pieces) {
        std::size_t end = std::min(limit, sent + piece);
        if (!write_part(sink, *body, sent, end)) return false;
        sent = end;
        std::this_thread::sleep_for(pause);
      }
      const bool rest_written = paced ? write_paced(sink, *body, sent, limit) : write_part(sink, *body, sent, limit);
      if (!rest_written) return false;
      if (stall) wait_until_stopping();
      // false makes the library close the connection, as a drop needs; a stall returns it only
      // once the server is stopping.
      return !(drop || stall);
    };
    switch (served->delivery) {
      case Delivery::ContentLength:
        if (body->empty()) {  // a provider of zero bytes is called for ever
          response.set_content("", served->content_type);
          break;
        }
        // The declared length is the whole body even when limit cuts it, so a drop or stall leaves
        // the client short; the provider writes everything in its first call and refuses a call at
        // a later offset.
        response.set_content_provider(body->size(), served->content_type,
                                      [finish_part, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                        if (offset != 0) return false;
                                        return finish_part(sink);
                                      });
        break;
      case Delivery::NoContentLength:
      case Delivery::Chunked: {
        bool close_ends_body = served->delivery == Delivery::NoContentLength;
        auto provider = [finish_part, close_ends_body](std::size_t offset, httplib::DataSink& sink) {
          if (offset != 0) return false;
          if (!finish_part(sink)) return false;
          // Without a length only the end of the connection ends the body; false closes it.
          if (close_ends_body) return false;
          sink.done();
          return true;
        };
        if (served->delivery == Delivery::Chunked) {
          response.set_chunked_content_provider(served->content_type, provider);
        } else {
          response.set_content_provider(served->content_type, provider);
        }
        break;
      }
    }
  };
  // Every path reaches the handler; unknown paths get the 404 from within it.
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  // Held and stalled responses each keep a server thread: enough for a test
  // that holds many requests and still expects the next one answered.
  server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // Port 0 binds any free port and returns its number; a failed bind leaves port_ at or below 0,
  // and the constructor throws.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    // Rebinding right after a stop still works: SO_REUSEADDR lets the port go past TIME_WAIT.
    server_->set_socket_options([](int socket) {
      int yes = 1;
      ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) throw std::runtime_error("the publisher fixture cannot bind to 127.0.0.1:" + std::to_string(port));
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is ignored until the accept loop runs, so a server dropped at once would never end.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping_ is set and broadcast before server_->stop(), so held, stalled, endless and paced
// handlers return and free their pool threads before the listener thread is joined.
PublisherServer::~PublisherServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  listener_.join();
}

void PublisherServer::serve_endless(const std::string& path, const std::string& piece, const std::string& content_type,
                                    httplib::Response& response) {
  // An empty piece becomes 16384 'x' bytes; the block is shared with the provider, which runs
  // after this call returns.
  auto block = std::make_shared<std::string>(piece.empty() ? std::string(16384, 'x') : piece);
  response.set_chunked_content_provider(content_type, [this, path, block](std::size_t, httplib::DataSink& sink) {
    bool client_left = false;
    std::size_t sent = 0;
    // Writing goes on until kEndlessBodyCap bytes are out or a write fails, and sent counts only
    // the writes that succeeded; once the server is stopping, the provider returns without
    // recording an end.
    while (sent < kEndlessBodyCap && !client_left) {
      client_left = !sink.write(block->data(), block->size());
      if (!client_left) sent += block->size();
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
    }
    {
      std::lock_guard lock(mutex_);
      endless_ends_[path].push_back({client_left, sent});
    }
    changed_.notify_all();
    return false;
  });
}

std::vector<bool> PublisherServer::wait_for_endless_ends(const std::string& path, std::size_t count) const {
  std::unique_lock lock(mutex_);
  auto ends = [&] {
    std::vector<bool> client_left;
    if (auto it = endless_ends_.find(path); it != endless_ends_.end()) {
      for (const EndlessEnd& end : it->second) client_left.push_back(end.client_left);
    }
    return client_left;
  };
  // A timeout adds a test failure but still returns the ends seen so far, in order.
  if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return ends().size() >= count; })) {
    ADD_FAILURE() << "waited 30 s for " << count << " endless body end(s) of " << path << ", got " << ends().size();
  }
  return ends();
}

std::vector<std::size_t> PublisherServer::endless_bytes_sent(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<std::size_t> sent;
  if (auto it = endless_ends_.find(path); it != endless_ends_.end()) {
    for (const EndlessEnd& end : it->second) sent.push_back(end.bytes_sent);
  }
  return sent;
}

std::string PublisherServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void PublisherServer::serve(const std::string& path, ServedResponse response) {
  std::lock_guard lock(mutex_);
  routes_.insert_or_assign(path, std::move(response));
}

void PublisherServer::serve_text(const std::string& path, std::string body, std::string content_type) {
  ServedResponse response;
  response.body = std::move(body);
  response.content_type = std::move(content_type);
  serve(path, std::move(response));
}

void PublisherServer::serve_sequence(const std::string& path, std::vector<ServedResponse> responses) {
  std::lock_guard lock(mutex_);
  // A non-empty sequence takes precedence over a route of the same path.
  sequences_.insert_or_assign(path, std::move(responses));
}

std::size_t PublisherServer::peak_in_flight() const {
  std::lock_guard lock(mutex_);
  return peak_in_flight_;
}

std::vector<RecordedRequest> PublisherServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t PublisherServer::request_count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) { return r.path == path; }));
}

std::optional<ServedResponse> PublisherServer::find(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto sequence = sequences_.find(path); sequence != sequences_.end() && !sequence->second.empty()) {
    ServedResponse next = sequence->second.front();
    // The last entry is never removed, so it answers this and every later request of the path.
    // Example: {A, B} answers A, then B, B, B.
    if (sequence->second.size() > 1) sequence->second.erase(sequence->second.begin());
    return next;
  }
  auto it = routes_.find(path);
  if (it == routes_.end()) return std::nullopt;
  return it->second;
}

void PublisherServer::release_held() {
  {
    std::lock_guard lock(mutex_);
    // Once set, wait_until_released lets every held request through, later ones included.
    released_ = true;
  }
  changed_.notify_all();
}

void PublisherServer::release_held(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    // The path stays released, so later held requests of it pass at once.
    released_paths_.insert(path);
  }
  changed_.notify_all();
}

void PublisherServer::wait_for_requests(const std::string& path, std::size_t count) const {
  std::unique_lock lock(mutex_);
  auto arrived = [&] {
    return static_cast<std::size_t>(
        std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) { return r.path == path; }));
  };
  // A request that never comes fails the test instead of hanging it.
  if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived() >= count; })) {
    ADD_FAILURE() << "waited 30 s for " << count << " request(s) of " << path << ", got " << arrived();
  }
}

void PublisherServer::wait_until_released(const std::string& path) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return released_ || stopping_ || released_paths_.contains(path); });
}

void PublisherServer::limit_paced_rate(std::size_t bytes_per_second) {
  std::lock_guard lock(mutex_);
  paced_rate_ = bytes_per_second;
}

std::optional<std::chrono::steady_clock::time_point> PublisherServer::take_turn_on_line(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // nullopt once stopping, so a paced writer ends instead of sleeping on.
  if (stopping_) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  if (paced_rate_ == 0) return now;
  // An idle line saves up no time for later.
  line_free_at_ = std::max(line_free_at_, now) + std::chrono::microseconds(bytes * 1000000 / paced_rate_);
  // Each slice reserves bytes / rate seconds after the last reservation. Example: at 1000 bytes/s
  // a 100-byte slice reserves 0.1 s, so two bodies taking turns get about 500 bytes/s each.
  return line_free_at_;
}

bool PublisherServer::write_paced(httplib::DataSink& sink, const std::string& body, std::size_t offset,
                                  std::size_t end) {
  std::size_t rate = 0;
  {
    std::lock_guard lock(mutex_);
    rate = paced_rate_;
  }
  if (rate == 0) return write_part(sink, body, offset, end);
  // About ten slices a second, at least one byte each. Example: 1000 bytes/s gives 100-byte
  // slices.
  const std::size_t slice = std::max<std::size_t>(rate / 10, 1);
  while (offset < end) {
    const std::size_t piece = std::min(slice, end - offset);
    // Each slice leaves when it has gone through the line, so parallel bodies share the rate.
    auto through = take_turn_on_line(piece);
    if (!through) return false;
    std::this_thread::sleep_until(*through);
    if (!write_part(sink, body, offset, offset + piece)) return false;
    offset += piece;
  }
  return true;
}

void PublisherServer::wait_until_stopping() {
  std::unique_lock lock(mutex_);
  // Returns once stopping_ is set, as the destructor does, so a stalled response stays open until
  // then.
  changed_.wait(lock, [this] { return stopping_; });
}

ServedResponse trickling_redirect(std::string target, int status) {
  ServedResponse response;
  response.status = status;
  response.redirect_to = std::move(target);
  // For N = kRedirectTrickle.count(): N - 1 single-byte pieces, each followed by a one-second
  // pause, then the last byte as the rest, so the body takes about N - 1 seconds.
  const auto bytes = static_cast<std::size_t>(kRedirectTrickle.count());
  response.body = std::string(bytes, 'r');
  response.pieces.assign(bytes - 1, 1);
  response.piece_pause = std::chrono::seconds(1);
  return response;
}

void expect_endless_body_left_unread(const PublisherServer& server, const std::string& path) {
  // Passes only when exactly one endless body of the path ended with the client leaving, after
  // fewer than kUnreadEndlessBound bytes.
  EXPECT_EQ(server.wait_for_endless_ends(path, 1), std::vector<bool>{true}) << path;
  auto sent = server.endless_bytes_sent(path);
  ASSERT_EQ(sent.size(), 1u) << path;
  EXPECT_LT(sent[0], kUnreadEndlessBound) << path;
}

}  // namespace qw::testing
