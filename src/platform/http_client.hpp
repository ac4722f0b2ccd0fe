// HTTP client over libcurl: GET of text, GET streamed in chunks, POST of JSON.
//
// One HttpClient is one client in the sense of the callers: requests made
// through the same object share its connection pool (and so may reuse a
// connection); an operation that wants a fresh connection makes its own client
// and drops it afterwards. Every client follows redirects (at most 10, http
// and https only, each as soon as its head is read: a redirect's body is never
// waited for), takes proxies from the environment (http_proxy, https_proxy,
// no_proxy, ALL_PROXY) and trusts the system's root certificates. Requests
// carry no header of their own except where a method says so.
//
// An address is read as the URL Standard reads it before libcurl sees it:
// blanks and controls around it dropped, a space in the path percent-encoded,
// a scheme required (a bare "host/path" is refused, never guessed to be http).
//
// Errors are libcurl's texts, with the detail of its error buffer appended
// after ": " when that adds something. A failure the player should read as
// "no network" starts with the keyword of its kind: "dns lookup failed: ",
// "network error: " (refused, reset, TLS, proxy) or "request timed out: "
// (time-outs and stalls); see curl_transfer.hpp. The status code is never an
// error by itself: callers that want the usual rule apply check_status.
//
// Requests block the calling thread; a client may be used from several
// threads at once (each running request has a connection of its own; idle
// connections are reused). Nothing here throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qw::platform {

// Bounds of one request. Zero means "none of our own" (libcurl's defaults).
struct HttpLimits {
  std::chrono::seconds connect_timeout{0};
  // The transfer ends with libcurl's time-out error when it moves fewer than
  // stall_bytes_per_second for stall_time in a row.
  long stall_bytes_per_second = 0;
  std::chrono::seconds stall_time{0};
  // A final body longer than this, declared or as it arrives, ends the
  // transfer with libcurl's file-size text (a redirect's body is never read).
  std::uint64_t max_body_bytes = 0;
};

// The bounds for transfers that must not hang for ever on a stalled server:
// 30 s to connect, and less than 1 byte/s for 60 s ends the transfer.
HttpLimits stall_guarded_limits();

struct HttpResponse {
  long status = 0;
  std::string url;  // the final address, after redirects
  // GET text: valid UTF-8, invalid sequences replaced by U+FFFD; POST: the
  // bytes as received, for the caller to decode.
  std::string body;
};

// What a streamed GET may add to its request, so that a download that broke
// off asks only for the bytes it lacks.
//
// Resuming a file of which the first N bytes are kept: ask with range_from N
// and the validator that the first response gave (if_range_validator of its
// HttpStreamStart, kept beside the partial file). The answer is then one of
//   206 with content_range {N, last, total}: the bytes from N on; append them.
//   200: the whole body (the server ignores ranges, or the file changed and
//        If-Range no longer matched); start the file over.
//   416 with content_range {none, total}: N is not inside the file; start over.
// Check the 206's first byte against N (and its last byte and length against
// what the file needs): a server may answer another range than it was asked.
struct HttpGetOptions {
  // Sends "Range: bytes=N-": the body from byte N on (bytes counted from 0).
  std::optional<std::uint64_t> range_from;
  // Sends "If-Range: <validator>", with range_from only (alone it means
  // nothing): the server sends the rest only when the file still has this
  // validator, else the whole file. A validator holding a control character
  // (a line break would end the header) is refused before anything is sent.
  std::string if_range;
};

// Bytes first to last of a body, both included.
struct HttpByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const HttpByteRange&) const = default;
};

// A Content-Range header: "bytes 100-199/1000" (a part and the whole
// length), "bytes 100-199/*" (length unknown) or a 416's "bytes */1000".
struct HttpContentRange {
  std::optional<HttpByteRange> range;            // absent in "bytes */N"
  std::optional<std::uint64_t> complete_length;  // absent for "*"
  bool operator==(const HttpContentRange&) const = default;
};

// A Content-Range value as RFC 9110 writes it: the unit "bytes" in any case,
// one blank, first <= last < complete length; nullopt for any other text
// (another unit, "*/*", a range past the length, a number too large).
std::optional<HttpContentRange> parse_content_range(std::string_view value);

// What is known once the final response's head has been read: after the
// redirects and any interim 1xx head, before the first byte of the body.
struct HttpStreamStart {
  long status = 0;
  std::string url;
  // The declared Content-Length, when the response gave an exact one: for a
  // 206, the length of the part.
  std::optional<std::uint64_t> content_length;
  // The Content-Range header, when the response has one that reads.
  std::optional<HttpContentRange> content_range;
  // The ETag and Last-Modified headers as sent (an ETag's quotes and weak
  // "W/" kept); empty when the response has none.
  std::string etag;
  std::string last_modified;
};

// The validator with which a later request may resume what this response
// began (HttpGetOptions::if_range): its ETag when that is strong, its
// Last-Modified when it has no ETag, else "" (a weak ETag validates no range:
// without a validator a resume cannot tell a changed file, so start over).
std::string if_range_validator(const HttpStreamStart& start);

struct HttpStreamHandlers {
  // Called once, when the final response's head has been read (also for an
  // empty body), before any chunk; a failure ends the transfer with its message.
  std::function<Status(const HttpStreamStart&)> on_start;
  // Called for each piece of the body in order; a failure ends the transfer with its message.
  std::function<Status(std::string_view)> on_chunk;
};

class HttpClient {
 public:
  explicit HttpClient(HttpLimits limits = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GET; the whole body read into memory and decoded as UTF-8 (a charset that
  // the response names is ignored).
  Result<HttpResponse> get_text(const std::string& url);

  // GET; the body handed to the handlers piece by piece. Gives the status.
  // The options' headers go with every request of the transfer, redirects
  // included; see HttpGetOptions for resuming a download.
  Result<long> get_streamed(const std::string& url, const HttpStreamHandlers& handlers,
                            const HttpGetOptions& options = {});

  // POST of a JSON text with the content type application/json; the answer's
  // body is given as received, so a caller can refuse bytes that are no UTF-8
  // instead of reading a changed text.
  Result<HttpResponse> post_json(const std::string& url, std::string_view json_body);

  // POST as post_json, for the status alone: the transfer ends as soon as the
  // final response's head has been read and its body is never read, so an
  // endless or silent body costs nothing.
  Result<long> post_json_for_status(const std::string& url, std::string_view json_body);

  struct Pool;  // the client's handles and shared caches; defined in the source only

 private:
  HttpLimits limits_;
  std::unique_ptr<Pool> pool_;
};

// Fails for a status from 400 to 599 with a text that names the status and the
// address: "HTTP status 404 Not Found for url http://host/path".
Status check_status(long status, std::string_view url);

}  // namespace qw::platform
