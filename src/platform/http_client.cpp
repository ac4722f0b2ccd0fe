#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <mutex>
#include <vector>

#include "base/unicode.hpp"
#include "platform/curl_transfer.hpp"

namespace qw::platform {
namespace {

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

// What one transfer collects while libcurl runs it.
struct Transfer {
  CURL* handle = nullptr;
  BodyBudget budget;
  std::string body;
  const HttpStreamHandlers* stream = nullptr;
  bool started = false;
  std::optional<Error> handler_error;
  // Only the status is wanted: the first piece of body ends the transfer.
  bool drop_body = false;
  bool body_dropped = false;
  Redirects redirects;
};

bool start_stream(Transfer& transfer) {
  transfer.started = true;
  if (!transfer.stream->on_start) return true;
  Status started = transfer.stream->on_start(stream_start_of(transfer.handle));
  if (started) return true;
  transfer.handler_error = std::move(started).take_error();
  return false;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  size_t length = size * count;
  if (Redirects::is_followed(transfer.handle)) return transfer.redirects.take_body(length) ? length : 0;
  if (transfer.drop_body) {
    transfer.body_dropped = true;
    return 0;
  }
  if (!transfer.budget.take(length)) return 0;  // any other count than length aborts the transfer
  if (transfer.stream == nullptr) {
    transfer.body.append(data, length);
    return length;
  }
  if (!transfer.started && !start_stream(transfer)) return 0;
  if (transfer.stream->on_chunk) {
    Status taken = transfer.stream->on_chunk(std::string_view(data, length));
    if (!taken) {
      transfer.handler_error = std::move(taken).take_error();
      return 0;
    }
  }
  return length;
}

}  // namespace

// What the requests of one client share. DNS cache and TLS sessions sit in a
// share object; connections stay with the easy handles, which libcurl does not
// let concurrent threads share: a request borrows an idle handle (and with it
// the connections it keeps open), or a new one when all are in use.
struct HttpClient::Pool {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mutex;
  std::vector<CURL*> idle;

  Pool() {
    share = curl_share_init();
    if (!share) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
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
    static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].unlock();
  }

  // One request's handle and headers; the handle goes back to the pool, its
  // options cleared and its connections kept.
  class Lease {
   public:
    explicit Lease(Pool& pool) : pool_(pool) {
      std::lock_guard lock(pool_.idle_mutex);
      if (!pool_.idle.empty()) {
        handle_ = pool_.idle.back();
        pool_.idle.pop_back();
      }
      if (!handle_) handle_ = curl_easy_init();
    }
    ~Lease() {
      if (headers_) curl_slist_free_all(headers_);
      if (!handle_) return;
      curl_easy_reset(handle_);
      std::lock_guard lock(pool_.idle_mutex);
      pool_.idle.push_back(handle_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    CURL* get() const { return handle_; }
    void add_header(const char* line) { headers_ = curl_slist_append(headers_, line); }
    curl_slist* headers() const { return headers_; }

   private:
    Pool& pool_;
    CURL* handle_ = nullptr;
    curl_slist* headers_ = nullptr;
  };
};

namespace {

void apply_common_options(CURL* handle, CURLSH* share, const HttpLimits& limits, const std::string& address,
                          Transfer& transfer, char (&error_buffer)[CURL_ERROR_SIZE]) {
  apply_transfer_rules(handle, address, limits, error_buffer);
  if (share) curl_easy_setopt(handle, CURLOPT_SHARE, share);
  transfer.handle = handle;
  transfer.budget.max_bytes = limits.max_body_bytes;
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body_bytes);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
}

// Runs the transfer, again after each redirect; the error is the handler's
// message, the size bound's, a redirect's or libcurl's.
Status perform(CURL* handle, Transfer& transfer, char (&error_buffer)[CURL_ERROR_SIZE]) {
  for (;;) {
    CURLcode code = curl_easy_perform(handle);
    auto redirected = transfer.redirects.follow(handle, code, error_buffer);
    if (!redirected) return std::move(redirected).take_error();
    if (*redirected) continue;
    if (code == CURLE_WRITE_ERROR && transfer.body_dropped) return success();
    return transfer_outcome(code, transfer.handler_error, transfer.budget, error_buffer);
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

// The finished transfer's status, final address and body as received.
HttpResponse raw_response(CURL* easy, Transfer& transfer) {
  HttpResponse response;
  response.status = response_status(easy);
  response.url = effective_url(easy);
  response.body = std::move(transfer.body);
  return response;
}

// The same with the body decoded as text.
HttpResponse text_response(CURL* easy, Transfer& transfer) {
  HttpResponse response = raw_response(easy, transfer);
  response.body = base::utf8_lossy(response.body);
  return response;
}

// One request on a borrowed handle: the address checked and the common
// options set; `prepare` adds what this kind of request needs, then the
// transfer runs and `finish` reads what it gave.
template <typename T, typename Prepare, typename Finish>
Result<T> run_request(HttpClient::Pool& pool, const HttpLimits& limits, const std::string& url, Transfer& transfer,
                      Prepare prepare, Finish finish) {
  auto address = transfer_address(url);
  if (!address) return std::move(address).take_error();
  HttpClient::Pool::Lease easy(pool);
  if (!easy.get()) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  char error_buffer[CURL_ERROR_SIZE] = {};
  apply_common_options(easy.get(), pool.share, limits, *address, transfer, error_buffer);
  prepare(easy);
  if (auto done = perform(easy.get(), transfer, error_buffer); !done) return std::move(done).take_error();
  return finish(easy.get());
}

}  // namespace

Result<HttpResponse> HttpClient::get_text(const std::string& url) {
  Transfer transfer;
  return run_request<HttpResponse>(
      *pool_, limits_, url, transfer, [](Pool::Lease&) {},
      [&](CURL* easy) -> Result<HttpResponse> { return text_response(easy, transfer); });
}

Result<long> HttpClient::get_streamed(const std::string& url, const HttpStreamHandlers& handlers) {
  Transfer transfer;
  transfer.stream = &handlers;
  return run_request<long>(
      *pool_, limits_, url, transfer, [](Pool::Lease&) {},
      [&](CURL* easy) -> Result<long> {
        // An empty body never reached the write callback.
        if (!transfer.started && !start_stream(transfer)) return *transfer.handler_error;
        return response_status(easy);
      });
}

namespace {

void add_json_body(HttpClient::Pool::Lease& easy, std::string_view json_body) {
  easy.add_header("Content-Type: application/json");
  easy.add_header("Expect:");  // send the body at once, without waiting for "100 Continue"
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, easy.headers());
  curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
  curl_easy_setopt(easy.get(), CURLOPT_COPYPOSTFIELDS, json_body.data());
}

}  // namespace

Result<HttpResponse> HttpClient::post_json(const std::string& url, std::string_view json_body) {
  Transfer transfer;
  return run_request<HttpResponse>(
      *pool_, limits_, url, transfer, [&](Pool::Lease& easy) { add_json_body(easy, json_body); },
      [&](CURL* easy) -> Result<HttpResponse> { return raw_response(easy, transfer); });
}

Result<long> HttpClient::post_json_for_status(const std::string& url, std::string_view json_body) {
  Transfer transfer;
  transfer.drop_body = true;
  return run_request<long>(
      *pool_, limits_, url, transfer, [&](Pool::Lease& easy) { add_json_body(easy, json_body); },
      [](CURL* easy) -> Result<long> { return response_status(easy); });
}

Status check_status(long status, std::string_view url) {
  if (status < 400 || status > 599) return success();
  std::string_view reason = reason_phrase(status);
  if (reason.empty()) return fail(fmt::format("HTTP status {} for url {}", status, url));
  return fail(fmt::format("HTTP status {} {} for url {}", status, reason, url));
}

}  // namespace qw::platform
