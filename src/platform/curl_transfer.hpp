// The one core of every libcurl transfer of the launcher, for both drivers in
// this layer (the HTTP client's easy handles and the multi handle that runs
// several downloads on one thread): which address libcurl gets, how a handle
// is set up, when the stream of the final response starts, what becomes of
// its body, how redirects are followed and how a failure is worded. A driver
// only runs the handle, again after each redirect. Platform-internal: code
// above the layer uses http_client.hpp and http_multi.hpp.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/http_client.hpp"

namespace qw::platform {

// Before the first handle; any thread, any number of times.
void initialise_curl_once();

// The address as libcurl must see it: the text parsed as the URL Standard
// does (parse_url: surrounding blanks and controls dropped, a space in the
// path percent-encoded, a scheme required) and written out again. A text that
// is no URL fails with libcurl's malformed-URL text and the parser's reason,
// a scheme other than http and https with its unsupported-protocol text.
Result<std::string> transfer_address(std::string_view text);

// What the page tells apart in a failure text.
enum class TransferFailureKind { Dns, Network, TimedOut, Other };
TransferFailureKind transfer_failure_kind(CURLcode code);

// The text of a failed transfer: the kind's keyword first ("dns lookup
// failed: ", "network error: ", "request timed out: "; nothing for other
// kinds), then libcurl's text for the code, then the error buffer's detail
// after ": " when it adds something.
std::string transfer_failure_text(CURLcode code, const char* error_buffer);

// The status and the final address after redirects of the response on the handle.
long response_status(CURL* handle);
std::string effective_url(CURL* handle);

// The size bound of one body, counted as its bytes arrive.
struct BodyBudget {
  std::uint64_t max_bytes = 0;  // 0: no bound
  std::uint64_t received = 0;
  bool exceeded = false;

  // False once the body has grown past the bound; the write callback then aborts.
  bool take(std::size_t length) {
    received += length;
    if (max_bytes != 0 && received > max_bytes) exceeded = true;
    return !exceeded;
  }
};

// The redirects of one transfer, followed here rather than by libcurl: libcurl
// reads the whole body of every redirect it follows, so one whose body
// trickles or never ends would hold the transfer. Here a redirect is followed
// as soon as its head is read and its body is never waited for. Its Location
// is read against the address just fetched as the URL Standard reads a
// relative reference (parse_url with a base), the rule that reads every
// address of the launcher. The limits are libcurl's own: at most 10
// redirects, http and https only, a POST answered by 301, 302 or 303 goes on
// as a GET (307 and 308 repeat it); a redirect that cannot be followed fails
// with libcurl's text for its kind and the reason. The handle keeps its
// options and so its connections from one hop to the next.
class Redirects {
 public:
  static constexpr int kMaxFollowed = 10;

  // The address of the first request, as transfer_address wrote it.
  void start_at(const std::string& address) { address_ = address; }

  // Whether the response whose head was just read is a redirect that will be
  // followed (a 3xx with a Location that is not blank): its body is not the
  // caller's.
  static bool is_followed(CURL* handle);

  // After the head of a followed redirect: the handle set up for its target,
  // or the failure of a redirect that cannot be followed.
  Status follow(CURL* handle, char (&error_buffer)[CURL_ERROR_SIZE]);

 private:
  std::string address_;  // of the response just read
  int followed_ = 0;
};

// One request from its first hop to its outcome, whichever driver runs it.
// Set up what the request sends and what it does with the final response's
// body, attach it to an easy handle, then let the driver run the handle:
// after each response ask follow_redirect, and at the end outcome.
//
// A followed redirect's response ends with its head: its body is cut off
// unread (which closes its connection) unless the head declares it empty.
// The stream of the final response starts once that response's head is read
// (an interim 1xx head and a followed redirect's are not it), also when its
// body is empty: a declared length over the body bound ends the transfer
// there, on_start runs there, before any chunk, or the status-only request
// ends there. The body then goes to the collected text or to on_chunk, within
// the body bound. Not movable (libcurl holds its address); one thread at a
// time.
class Transfer {
 public:
  explicit Transfer(const HttpLimits& limits);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // What becomes of the final response's body: collected (the default),
  // handed to the handlers, or never read (the transfer ends with the head).
  void stream_to(HttpStreamHandlers handlers);
  void read_status_only();
  // A POST of this JSON text with its content type, sent at once without
  // waiting for "100 Continue".
  void send_json(std::string_view json_body);
  // The Range and If-Range headers of the options; fails for a validator that
  // HttpGetOptions refuses.
  Status ask_for_range(const HttpGetOptions& options);

  // Sets the handle up for the address, with everything set before: http and
  // https only, redirects left to follow_redirect, proxies from the
  // environment and the system's root certificates (libcurl's defaults,
  // kept), HTTP/1.1, no signals, sockets close-on-exec, the stall limits.
  void attach(CURL* handle, const std::string& address);

  CURL* handle() const { return handle_; }

  // After one response ended: true when it was a redirect and the handle is
  // set up for its target (the driver runs it again), false when it was the
  // final one, or the failure of a redirect that cannot be followed.
  Result<bool> follow_redirect();

  // After the final response ended with `code`: its status, or the first
  // failure: a handler's message, the body bound's, or libcurl's text.
  Result<long> outcome(CURLcode code);

  // The final response's head was read (and on_start called) before the end.
  bool head_received() const { return final_head_read_; }
  // The collected body, as received.
  std::string take_body() { return std::move(body_); }

 private:
  enum class BodyUse { Collect, Stream, StatusOnly };

  static std::size_t on_head_line(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user);
  bool head_ended();
  bool start_stream();
  bool take_body_bytes(std::string_view bytes);

  HttpLimits limits_;
  CURL* handle_ = nullptr;
  BodyUse use_ = BodyUse::Collect;
  HttpStreamHandlers handlers_;
  std::optional<std::string> json_body_;
  curl_slist* headers_ = nullptr;
  BodyBudget budget_;
  Redirects redirects_;
  std::string body_;
  std::optional<Error> handler_error_;
  bool redirect_head_read_ = false;
  bool final_head_read_ = false;
  bool status_read_ = false;  // a status-only request ended at its head
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace qw::platform
