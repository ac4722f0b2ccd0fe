// The rules every libcurl transfer of the launcher follows, for the HTTP
// client and for any other driver of transfers in this layer (a multi handle
// running several downloads on one thread): which address libcurl gets, how
// an easy handle is set up, and how a failure is worded. Platform-internal:
// code above the layer uses http_client.hpp.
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

// Sets up an easy handle for one transfer of `address`: http and https only;
// redirects left to Redirects (libcurl follows none itself); proxies from the
// environment and the system's root certificates (libcurl's defaults, kept);
// HTTP/1.1; no signals; sockets close-on-exec; the limits. The error buffer
// receives libcurl's detail.
void apply_transfer_rules(CURL* handle, const std::string& address, const HttpLimits& limits,
                          char (&error_buffer)[CURL_ERROR_SIZE]);

// What the page tells apart in a failure text.
enum class TransferFailureKind { Dns, Network, TimedOut, Other };
TransferFailureKind transfer_failure_kind(CURLcode code);

// The text of a failed transfer: the kind's keyword first ("dns lookup
// failed: ", "network error: ", "request timed out: "; nothing for other
// kinds), then libcurl's text for the code, then the error buffer's detail
// after ": " when it adds something.
std::string transfer_failure_text(CURLcode code, const char* error_buffer);

// What a finished or started transfer tells of its response: the status, the
// final address after redirects, and the declared length when it is exact.
long response_status(CURL* handle);
std::string effective_url(CURL* handle);
HttpStreamStart stream_start_of(CURL* handle);

// The size bound of one body, counted as its bytes arrive: libcurl's own
// bound sees only a declared length, a body without one is counted here.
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
// reads the whole body of every redirect it follows, so one whose body never
// ends would hold the transfer for ever. The rules are libcurl's own: at most
// 10 redirects, http and https only, a POST answered by 301, 302 or 303 goes
// on as a GET (307 and 308 repeat it), and a redirect that cannot be followed
// fails with libcurl's text. A driver runs the handle again after each
// redirect; the handle keeps its options and so its connections.
class Redirects {
 public:
  static constexpr int kMaxFollowed = 10;
  // The most of a redirect's body a transfer reads: a short one is read whole,
  // so its connection can serve the next request; a longer one is cut off
  // and its connection closed.
  static constexpr std::size_t kBodyLimit = 64 * 1024;

  // Whether the response being read is a redirect that will be followed:
  // its body is not the caller's.
  static bool is_followed(CURL* handle);

  // For the write callback, with a redirect's body: false once the body
  // outgrows kBodyLimit; the callback then returns 0, which closes the
  // connection, and follow() still goes on.
  bool take_body(std::size_t length);

  // After one response of the transfer ended with `code`: true when it was a
  // redirect and the handle is now set up for its target, false when it was
  // the final response (whatever `code` says), or the failure of a redirect
  // that cannot be followed.
  Result<bool> follow(CURL* handle, CURLcode code, char (&error_buffer)[CURL_ERROR_SIZE]);

 private:
  int followed_ = 0;
  std::size_t body_received_ = 0;
  bool body_cut_ = false;
};

// The first failure of a finished transfer: a handler's message, the size
// bound's, or libcurl's text; success when there is none.
Status transfer_outcome(CURLcode code, std::optional<Error>& handler_error, const BodyBudget& budget,
                        const char* error_buffer);

}  // namespace qw::platform
