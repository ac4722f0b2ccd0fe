#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <mutex>

#include "platform/unicode.hpp"

namespace qw::platform {
namespace {

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

// libcurl's text for the code, then the error buffer's detail when it says more.
std::string curl_error_text(CURLcode code, const char* detail_buffer) {
  std::string text = curl_easy_strerror(code);
  std::string detail = detail_buffer;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  if (!detail.empty() && detail != text) text += ": " + detail;
  return text;
}

// What one transfer collects while libcurl runs it.
struct Transfer {
  CURL* handle = nullptr;
  std::uint64_t max_body_bytes = 0;
  std::uint64_t received = 0;
  bool too_large = false;
  std::string body;
  const HttpStreamHandlers* stream = nullptr;
  bool started = false;
  std::optional<Error> handler_error;
};

std::string effective_url(CURL* handle) {
  char* url = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
  return url ? url : "";
}

long response_status(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

HttpStreamStart stream_start_of(CURL* handle) {
  HttpStreamStart start;
  start.status = response_status(handle);
  start.url = effective_url(handle);
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    start.content_length = static_cast<std::uint64_t>(length);
  }
  return start;
}

bool start_stream(Transfer& transfer) {
  transfer.started = true;
  if (!transfer.stream->on_start) return true;
  Status started = transfer.stream->on_start(stream_start_of(transfer.handle));
  if (!started) transfer.handler_error = started.take_error();
  return started.ok();
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  size_t length = size * count;
  transfer.received += length;
  if (transfer.max_body_bytes != 0 && transfer.received > transfer.max_body_bytes) {
    transfer.too_large = true;
    return 0;  // any other count than length aborts the transfer
  }
  if (transfer.stream == nullptr) {
    transfer.body.append(data, length);
    return length;
  }
  if (!transfer.started && !start_stream(transfer)) return 0;
  if (transfer.stream->on_chunk) {
    Status taken = transfer.stream->on_chunk(std::string_view(data, length));
    if (!taken) {
      transfer.handler_error = taken.take_error();
      return 0;
    }
  }
  return length;
}

class EasyHandle {
 public:
  EasyHandle() : handle_(curl_easy_init()) {}
  ~EasyHandle() {
    if (handle_) curl_easy_cleanup(handle_);
    if (headers_) curl_slist_free_all(headers_);
  }
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;

  CURL* get() const { return handle_; }
  void add_header(const char* line) { headers_ = curl_slist_append(headers_, line); }
  curl_slist* headers() const { return headers_; }

 private:
  CURL* handle_;
  curl_slist* headers_ = nullptr;
};

}  // namespace

// The connection pool, DNS cache and TLS sessions that the requests of one client share.
struct HttpClient::Pool {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Pool() {
    share = curl_share_init();
    if (!share) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Pool() {
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

namespace {

void apply_common_options(CURL* handle, CURLSH* share, const HttpLimits& limits, const std::string& url,
                          Transfer& transfer, char* error_buffer) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  // Only the web's own schemes, also after a redirect: a source is never read through another protocol.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  if (share) curl_easy_setopt(handle, CURLOPT_SHARE, share);
  if (limits.connect_timeout.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
  }
  if (limits.stall_time.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT,
                     limits.stall_bytes_per_second > 0 ? limits.stall_bytes_per_second : 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_time.count()));
  }
  if (limits.max_body_bytes > 0) {
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
  }
  transfer.handle = handle;
  transfer.max_body_bytes = limits.max_body_bytes;
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body_bytes);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
}

// Runs the transfer; the error is the handler's message, the size bound's or libcurl's.
Status perform(CURL* handle, Transfer& transfer, const char* error_buffer) {
  CURLcode code = curl_easy_perform(handle);
  if (transfer.handler_error) return *transfer.handler_error;
  if (transfer.too_large) return fail(curl_easy_strerror(CURLE_FILESIZE_EXCEEDED));
  if (code != CURLE_OK) return fail(curl_error_text(code, error_buffer));
  return success();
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

// The finished transfer's status, final address and body as text.
HttpResponse text_response(CURL* easy, const Transfer& transfer) {
  HttpResponse response;
  response.status = response_status(easy);
  response.url = effective_url(easy);
  response.body = utf8_lossy(transfer.body);
  return response;
}

}  // namespace

Result<HttpResponse> HttpClient::get_text(const std::string& url) {
  EasyHandle easy;
  if (!easy.get()) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  apply_common_options(easy.get(), pool_->share, limits_, url, transfer, error_buffer);
  if (auto done = perform(easy.get(), transfer, error_buffer); !done) return done.take_error();
  return text_response(easy.get(), transfer);
}

Result<long> HttpClient::get_streamed(const std::string& url, const HttpStreamHandlers& handlers) {
  EasyHandle easy;
  if (!easy.get()) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.stream = &handlers;
  apply_common_options(easy.get(), pool_->share, limits_, url, transfer, error_buffer);
  if (auto done = perform(easy.get(), transfer, error_buffer); !done) return done.take_error();
  // An empty body never reached the write callback.
  if (!transfer.started && !start_stream(transfer)) return *transfer.handler_error;
  return response_status(easy.get());
}

Result<HttpResponse> HttpClient::post_json(const std::string& url, std::string_view json_body) {
  EasyHandle easy;
  if (!easy.get()) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  apply_common_options(easy.get(), pool_->share, limits_, url, transfer, error_buffer);
  easy.add_header("Content-Type: application/json");
  easy.add_header("Expect:");  // send the body at once, without waiting for "100 Continue"
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, easy.headers());
  curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
  curl_easy_setopt(easy.get(), CURLOPT_COPYPOSTFIELDS, json_body.data());
  if (auto done = perform(easy.get(), transfer, error_buffer); !done) return done.take_error();
  return text_response(easy.get(), transfer);
}

Status check_status(long status, std::string_view url) {
  if (status < 400 || status > 599) return success();
  std::string_view reason = reason_phrase(status);
  if (reason.empty()) return fail(fmt::format("HTTP status {} for url {}", status, url));
  return fail(fmt::format("HTTP status {} {} for url {}", status, reason, url));
}

}  // namespace qw::platform
