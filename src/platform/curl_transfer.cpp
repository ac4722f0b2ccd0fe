#include "platform/curl_transfer.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/url.hpp"

namespace qw::platform {

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// Only the web's own schemes are fetched: why another is not.
std::optional<std::string> unfetched_scheme(const base::Url& url) {
  if (url.scheme() == "http" || url.scheme() == "https") return std::nullopt;
  return url.scheme() + " is not http or https";
}

}  // namespace

Result<std::string> transfer_address(std::string_view text) {
  auto url = base::parse_url(text);
  if (!url) return fail(std::string(curl_easy_strerror(CURLE_URL_MALFORMAT)) + ": " + url.error());
  // Refused here, not by libcurl: it would read "host:80/path" as an address
  // without a scheme and guess http.
  if (auto refused = unfetched_scheme(*url)) {
    return fail(std::string(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)) + ": " + *refused);
  }
  return url->text();
}

TransferFailureKind transfer_failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return TransferFailureKind::Dns;
    case CURLE_OPERATION_TIMEDOUT:  // also a transfer slower than the stall bound
      return TransferFailureKind::TimedOut;
    // The connection could not be made, broke off, or its TLS or proxy failed.
    case CURLE_COULDNT_CONNECT:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
    case CURLE_PROXY:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_UNRECOVERABLE_POLL: return TransferFailureKind::Network;
    default: return TransferFailureKind::Other;
  }
}

namespace {

std::string_view keyword_of(TransferFailureKind kind) {
  switch (kind) {
    case TransferFailureKind::Dns: return "dns lookup failed: ";
    case TransferFailureKind::Network: return "network error: ";
    case TransferFailureKind::TimedOut: return "request timed out: ";
    case TransferFailureKind::Other: return "";
  }
  return "";
}

}  // namespace

std::string transfer_failure_text(CURLcode code, const char* error_buffer) {
  std::string text(keyword_of(transfer_failure_kind(code)));
  std::string reason = curl_easy_strerror(code);
  text += reason;
  std::string detail = error_buffer ? error_buffer : "";
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  if (!detail.empty() && detail != reason) text += ": " + detail;
  return text;
}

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

namespace {

// A header of the response being read (empty when it has none); libcurl
// keeps the headers as they arrive, so this works inside a callback.
std::string header_value(CURL* handle, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return "";
  return header->value;
}

std::string location_of(CURL* handle) { return header_value(handle, "Location"); }

// The Location read against the address just fetched, by the rule that
// reads every address of the launcher.
Result<std::string> redirect_target(std::string_view location, const std::string& from) {
  auto base = base::parse_url(from);
  auto target = base ? base::parse_url(location, *base) : std::move(base);
  if (!target) {
    std::string detail = "The redirect target URL could not be parsed: " + target.error();
    return fail(transfer_failure_text(CURLE_URL_MALFORMAT, detail.c_str()));
  }
  if (auto refused = unfetched_scheme(*target)) {
    std::string detail = "The redirect target URL could not be followed: " + *refused;
    return fail(transfer_failure_text(CURLE_UNSUPPORTED_PROTOCOL, detail.c_str()));
  }
  return target->text();
}

// libcurl's method rule, CURLOPT_POSTREDIR left at its default: 301, 302 and 303 make a POST a GET.
bool turns_post_into_get(long status) { return status == 301 || status == 302 || status == 303; }

bool is_post(CURL* handle) {
  char* method = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_METHOD, &method);
  return method != nullptr && std::strcmp(method, "POST") == 0;
}

}  // namespace

bool Redirects::is_followed(CURL* handle) {
  long status = response_status(handle);
  // A Location that the address rule reads as nothing points nowhere: the response is the answer.
  return status >= 300 && status <= 399 && !base::is_blank_url_text(location_of(handle));
}

Status Redirects::follow(CURL* handle, char (&error_buffer)[CURL_ERROR_SIZE]) {
  if (followed_ == kMaxFollowed) {
    std::string detail = "Maximum (" + std::to_string(kMaxFollowed) + ") redirects followed";
    return fail(transfer_failure_text(CURLE_TOO_MANY_REDIRECTS, detail.c_str()));
  }
  auto target = redirect_target(location_of(handle), address_);
  if (!target) return std::move(target).take_error();
  ++followed_;
  address_ = *target;
  error_buffer[0] = '\0';
  if (turns_post_into_get(response_status(handle)) && is_post(handle)) curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_URL, address_.c_str());
  return success();
}

namespace {

// libcurl opens its sockets without close-on-exec.
curl_socket_t open_close_on_exec_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

void apply_transfer_rules(CURL* handle, const std::string& address, const HttpLimits& limits,
                          char (&error_buffer)[CURL_ERROR_SIZE]) {
  curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &open_close_on_exec_socket);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // Redirects follows them
  // Only the web's own schemes, also for a redirect's target: a source is never read through another protocol.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  if (limits.connect_timeout.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
  }
  if (limits.stall_time.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT,
                     limits.stall_bytes_per_second > 0 ? limits.stall_bytes_per_second : 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_time.count()));
  }
}

// The body length that the head just read declares, when it declares an exact one.
std::optional<std::uint64_t> declared_length(CURL* handle) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

// What the head just read tells of the final response.
HttpStreamStart stream_start_of(CURL* handle) {
  HttpStreamStart start;
  start.status = response_status(handle);
  start.url = effective_url(handle);
  start.content_length = declared_length(handle);
  if (std::string range = header_value(handle, "Content-Range"); !range.empty()) {
    start.content_range = parse_content_range(range);
  }
  start.etag = header_value(handle, "ETag");
  start.last_modified = header_value(handle, "Last-Modified");
  return start;
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// The line that ends a head: libcurl hands each header line over with its line end.
bool ends_a_head(const char* data, std::size_t length) {
  return (length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n');
}

}  // namespace

Transfer::Transfer(const HttpLimits& limits) : limits_(limits) { budget_.max_bytes = limits.max_body_bytes; }

Transfer::~Transfer() {
  if (headers_) curl_slist_free_all(headers_);
}

void Transfer::stream_to(HttpStreamHandlers handlers) {
  use_ = BodyUse::Stream;
  handlers_ = std::move(handlers);
}

void Transfer::read_status_only() { use_ = BodyUse::StatusOnly; }

void Transfer::send_json(std::string_view json_body) {
  json_body_ = std::string(json_body);
  headers_ = curl_slist_append(headers_, "Content-Type: application/json");
  headers_ = curl_slist_append(headers_, "Expect:");  // send the body at once, without waiting for "100 Continue"
}

Status Transfer::ask_for_range(const HttpGetOptions& options) {
  if (!options.range_from) return success();
  const std::string range = "Range: bytes=" + std::to_string(*options.range_from) + "-";
  headers_ = curl_slist_append(headers_, range.c_str());
  if (options.if_range.empty()) return success();
  if (std::any_of(options.if_range.begin(), options.if_range.end(), is_control)) {
    return fail("If-Range validator holds a control character");
  }
  headers_ = curl_slist_append(headers_, ("If-Range: " + options.if_range).c_str());
  return success();
}

void Transfer::attach(CURL* handle, const std::string& address) {
  handle_ = handle;
  redirects_.start_at(address);
  apply_transfer_rules(handle, address, limits_, error_buffer_);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::on_head_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::on_body_bytes);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  if (headers_) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers_);
  if (json_body_) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body_->size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, json_body_->data());
  }
}

std::size_t Transfer::on_head_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Lines after the final head are a chunked body's trailers.
  if (transfer.final_head_read_ || !ends_a_head(data, length)) return length;
  return transfer.head_ended() ? length : 0;  // any other count than length aborts the transfer
}

// At the end of each head: an interim one is followed by the real head, a
// followed redirect's body is not the caller's, and the final one starts the stream.
bool Transfer::head_ended() {
  if (response_status(handle_) < 200) return true;
  if (Redirects::is_followed(handle_)) {
    redirect_head_read_ = true;
    return declared_length(handle_) == std::uint64_t{0};
  }
  final_head_read_ = true;
  return start_stream();
}

bool Transfer::start_stream() {
  if (use_ == BodyUse::StatusOnly) {
    status_read_ = true;
    return false;
  }
  if (budget_.max_bytes != 0 && declared_length(handle_).value_or(0) > budget_.max_bytes) {
    budget_.exceeded = true;
    return false;
  }
  if (use_ != BodyUse::Stream || !handlers_.on_start) return true;
  Status started = handlers_.on_start(stream_start_of(handle_));
  if (started) return true;
  handler_error_ = std::move(started).take_error();
  return false;
}

std::size_t Transfer::on_body_bytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Only the final response has a body to read; a redirect's ended with its head.
  if (!transfer.final_head_read_) return 0;
  return transfer.take_body_bytes(std::string_view(data, length)) ? length : 0;
}

bool Transfer::take_body_bytes(std::string_view bytes) {
  if (!budget_.take(bytes.size())) return false;
  switch (use_) {
    case BodyUse::Collect: body_.append(bytes); return true;
    case BodyUse::StatusOnly: return false;  // never reached: the transfer ended with the head
    case BodyUse::Stream: break;
  }
  if (!handlers_.on_chunk) return true;
  Status taken = handlers_.on_chunk(bytes);
  if (taken) return true;
  handler_error_ = std::move(taken).take_error();
  return false;
}

Result<bool> Transfer::follow_redirect() {
  // A redirect is whole with its head, however its transfer ended: cut off, or its empty body read.
  if (!redirect_head_read_) return false;
  redirect_head_read_ = false;
  if (Status followed = redirects_.follow(handle_, error_buffer_); !followed) return std::move(followed).take_error();
  return true;
}

Result<long> Transfer::outcome(CURLcode code) {
  if (handler_error_) return *handler_error_;
  if (budget_.exceeded) return fail(curl_easy_strerror(CURLE_FILESIZE_EXCEEDED));
  if (status_read_) return response_status(handle_);
  if (code != CURLE_OK) return fail(transfer_failure_text(code, error_buffer_));
  // A response that reached its end without a head line seen still starts its stream once.
  if (!final_head_read_) {
    final_head_read_ = true;
    if (!start_stream() && !status_read_) return *handler_error_;
  }
  return response_status(handle_);
}

}  // namespace qw::platform
