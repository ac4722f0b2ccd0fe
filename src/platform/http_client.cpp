/*
 * Implements HttpClient on libcurl easy handles kept in a per-client Pool, plus Content-Range
 * parsing and status checks. Each request builds a Transfer from the limits and options.
 * run_request then checks the address, leases an idle or new handle, attaches the transfer and the
 * share object, and lets perform loop over redirects. A finish callback shapes the result from the
 * handle. When the lease ends, its destructor resets the handle and puts it back on the idle list,
 * so later requests reuse the handle's open connections.
 */
#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "platform/curl_transfer.hpp"

namespace qw::platform {
namespace {

// Only the listed statuses get a phrase; any other gives "", and check_status then leaves the
// phrase out.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace

// What the requests of one client share. DNS cache and TLS sessions sit in a
// share object; connections stay with the easy handles, which libcurl does not
// let concurrent threads share: a request borrows an idle handle (and with it
// the connections it keeps open), or a new one when all are in use.
struct HttpClient::Pool {
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by curl_lock_data, so DNS and TLS-session access
  // lock separately.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mutex;
  // Handles free for reuse, guarded by idle_mutex; the destructor cleans up those on this list.
  std::vector<CURL*> idle;

  Pool() {
    share = curl_share_init();
    // Without a share object requests still run, only without shared caches; run_request checks
    // share before setting it.
    if (!share) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    // The callbacks find the locks through this pointer, so the Pool must stay at one address
    // while the share lives; it is held by unique_ptr and cannot be copied.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Pool() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
    if (share) curl_share_cleanup(share);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    // The access mode is ignored: shared and exclusive access both take the same mutex.
    static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].unlock();
  }

  // One request's handle; it goes back to the pool, its options cleared and
  // its connections kept.
  class Lease {
   public:
    explicit Lease(Pool& pool) : pool_(pool) {
      std::lock_guard lock(pool_.idle_mutex);
      if (!pool_.idle.empty()) {
        handle_ = pool_.idle.back();
        pool_.idle.pop_back();
      }
      // If curl_easy_init gives null, handle_ stays null and run_request fails with libcurl's init
      // error.
      if (!handle_) handle_ = curl_easy_init();
    }
    ~Lease() {
      if (!handle_) return;
      // The reset clears the previous request's options but keeps its connections. It runs before
      // the handle becomes visible to other threads.
      curl_easy_reset(handle_);
      std::lock_guard lock(pool_.idle_mutex);
      pool_.idle.push_back(handle_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    CURL* get() const { return handle_; }

   private:
    Pool& pool_;
    CURL* handle_ = nullptr;
  };
};

namespace {

// Runs the request's handle, again after each redirect.
Result<long> perform(Transfer& transfer) {
  for (;;) {
    // The code is kept and handed to outcome only once follow_redirect reports no redirect; an
    // error while following ends the loop with that error.
    CURLcode code = curl_easy_perform(transfer.handle());
    auto redirected = transfer.follow_redirect();
    if (!redirected) return std::move(redirected).take_error();
    if (!*redirected) return transfer.outcome(code);
  }
}

}  // namespace

HttpLimits stall_guarded_limits() {
  HttpLimits limits;
  limits.connect_timeout = std::chrono::seconds(30);
  limits.stall_bytes_per_second = 1;
  limits.stall_time = std::chrono::seconds(60);
  return limits;
}

HttpClient::HttpClient(HttpLimits limits) : limits_(limits) {
  initialise_curl_once();
  pool_ = std::make_unique<Pool>();
}

HttpClient::~HttpClient() = default;

namespace {

// One request on a borrowed handle, its address checked first; gives the
// handle for `finish` to read the final response from.
template <typename T, typename Finish>
Result<T> run_request(HttpClient::Pool& pool, const std::string& url, Transfer& transfer, Finish finish) {
  auto address = transfer_address(url);
  if (!address) return std::move(address).take_error();
  // The address is checked before a handle is borrowed, so a bad URL never takes one from the
  // pool.
  HttpClient::Pool::Lease easy(pool);
  if (!easy.get()) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  transfer.attach(easy.get(), *address);
  // Set after attach. The lease's reset clears this option too, so each request sets it again.
  if (pool.share) curl_easy_setopt(easy.get(), CURLOPT_SHARE, pool.share);
  auto status = perform(transfer);
  if (!status) return std::move(status).take_error();
  return finish(easy.get(), *status);
}

// The final response with the body as received.
HttpResponse raw_response(CURL* easy, long status, Transfer& transfer) {
  HttpResponse response;
  response.status = status;
  response.url = effective_url(easy);
  response.body = transfer.take_body();
  return response;
}

}  // namespace

Result<HttpResponse> HttpClient::get_text(const std::string& url) {
  Transfer transfer(limits_);
  return run_request<HttpResponse>(*pool_, url, transfer, [&](CURL* easy, long status) -> Result<HttpResponse> {
    HttpResponse response = raw_response(easy, status, transfer);
    // Only get_text decodes; raw_response keeps the bytes, which post_json returns unchanged.
    response.body = base::utf8_lossy(response.body);
    return response;
  });
}

Result<long> HttpClient::get_streamed(const std::string& url, const HttpStreamHandlers& handlers,
                                      const HttpGetOptions& options) {
  Transfer transfer(limits_);
  transfer.stream_to(handlers);
  // A refused range or If-Range fails before any handle is borrowed.
  if (Status asked = transfer.ask_for_range(options); !asked) return std::move(asked).take_error();
  return run_request<long>(*pool_, url, transfer, [](CURL*, long status) -> Result<long> { return status; });
}

Result<HttpResponse> HttpClient::post_json(const std::string& url, std::string_view json_body) {
  Transfer transfer(limits_);
  transfer.send_json(json_body);
  return run_request<HttpResponse>(*pool_, url, transfer, [&](CURL* easy, long status) -> Result<HttpResponse> {
    return raw_response(easy, status, transfer);
  });
}

Result<long> HttpClient::post_json_for_status(const std::string& url, std::string_view json_body) {
  Transfer transfer(limits_);
  transfer.send_json(json_body);
  transfer.read_status_only();
  return run_request<long>(*pool_, url, transfer, [](CURL*, long status) -> Result<long> { return status; });
}

namespace {

// Decimal digits as a number; nullopt for anything else or a number past 64 bits.
std::optional<std::uint64_t> decimal_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!base::is_ascii_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. The text 18446744073709551615 passes, since at its
    // last digit the value equals (UINT64_MAX - 5) / 10. The text 18446744073709551616 fails,
    // since the value is above (UINT64_MAX - 6) / 10.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Only spaces and tabs count as blanks; other whitespace makes the value unreadable.
std::string_view without_surrounding_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<HttpContentRange> parse_content_range(std::string_view value) {
  value = without_surrounding_blanks(value);
  constexpr std::string_view kUnit = "bytes";
  // The unit must be followed by exactly one space. A second space leaves a span that the checks
  // below refuse.
  if (value.size() <= kUnit.size() || !base::equal_ignoring_ascii_case(value.substr(0, kUnit.size()), kUnit) ||
      value[kUnit.size()] != ' ') {
    return std::nullopt;
  }
  value.remove_prefix(kUnit.size() + 1);
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view span = value.substr(0, slash);
  const std::string_view length = value.substr(slash + 1);
  HttpContentRange range;
  if (length != "*") {
    range.complete_length = decimal_number(length);
    if (!range.complete_length) return std::nullopt;
  }
  if (span == "*") return range.complete_length ? std::optional(range) : std::nullopt;
  const std::size_t dash = span.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = decimal_number(span.substr(0, dash));
  const auto last = decimal_number(span.substr(dash + 1));
  if (!first || !last || *first > *last) return std::nullopt;
  // "bytes 100-199/1000" gives {100, 199} and 1000; "bytes 0-1000/1000" fails, since the last byte
  // must lie below the length.
  if (range.complete_length && *last >= *range.complete_length) return std::nullopt;
  range.range = HttpByteRange{*first, *last};
  return range;
}

std::string if_range_validator(const HttpStreamStart& start) {
  // The weak marker is case-sensitive.
  if (!start.etag.empty()) return start.etag.starts_with("W/") ? std::string() : start.etag;
  // With no ETag, the Last-Modified text is the validator, and it may be empty.
  return start.last_modified;
}

Status check_status(long status, std::string_view url) {
  // Every status below 400 or above 599 passes, 1xx and 3xx included.
  if (status < 400 || status > 599) return success();
  std::string_view reason = reason_phrase(status);
  if (reason.empty()) return fail(fmt::format("HTTP status {} for url {}", status, url));
  return fail(fmt::format("HTTP status {} {} for url {}", status, reason, url));
}

}  // namespace qw::platform
