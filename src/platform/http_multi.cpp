#include "platform/http_multi.hpp"

#include <curl/curl.h>

#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/curl_transfer.hpp"

namespace qw::platform {
namespace {

// One running GET and what its callbacks collect.
struct Transfer {
  HttpMulti::TransferId id = 0;
  CURL* handle = nullptr;
  HttpStreamHandlers handlers;
  BodyBudget budget;
  bool head_received = false;
  std::optional<Error> handler_error;
  Redirects redirects;
  char error_buffer[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (handle) curl_easy_cleanup(handle);
  }
};

// An interim 1xx head and a redirect's are not the final one.
bool is_final_head(CURL* handle) { return response_status(handle) >= 200 && !Redirects::is_followed(handle); }

bool begin_body(Transfer& transfer) {
  transfer.head_received = true;
  if (!transfer.handlers.on_start) return true;
  Status started = transfer.handlers.on_start(stream_start_of(transfer.handle));
  if (started) return true;
  transfer.handler_error = std::move(started).take_error();
  return false;
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  size_t length = size * count;
  bool end_of_head = length <= 2 && (data[0] == '\r' || data[0] == '\n');
  if (end_of_head && !transfer.head_received && is_final_head(transfer.handle) && !begin_body(transfer)) return 0;
  return length;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  size_t length = size * count;
  if (Redirects::is_followed(transfer.handle)) return transfer.redirects.take_body(length) ? length : 0;
  if (!transfer.budget.take(length)) return 0;  // any other count than length aborts the transfer
  if (!transfer.head_received && !begin_body(transfer)) return 0;
  if (transfer.handlers.on_chunk) {
    Status taken = transfer.handlers.on_chunk(std::string_view(data, length));
    if (!taken) {
      transfer.handler_error = std::move(taken).take_error();
      return 0;
    }
  }
  return length;
}

Result<long> outcome_of(Transfer& transfer, CURLcode code) {
  if (Status failed = transfer_outcome(code, transfer.handler_error, transfer.budget, transfer.error_buffer); !failed) {
    return std::move(failed).take_error();
  }
  // An empty body with no head callback seen still starts the stream once.
  if (!transfer.head_received && !begin_body(transfer)) return *transfer.handler_error;
  return response_status(transfer.handle);
}

}  // namespace

struct HttpMulti::State {
  HttpLimits limits;
  CURLM* multi = nullptr;
  TransferId last_id = 0;
  std::map<TransferId, std::unique_ptr<Transfer>> transfers;

  // After a response of the transfer ended: true when it was a redirect and
  // the transfer goes on at its target. A handle runs again only once it has
  // left the multi handle and joined it anew.
  Result<bool> follow_redirect(Transfer& transfer, CURLcode code) {
    auto redirected = transfer.redirects.follow(transfer.handle, code, transfer.error_buffer);
    if (!redirected || !*redirected) return redirected;
    curl_multi_remove_handle(multi, transfer.handle);
    if (CURLMcode added = curl_multi_add_handle(multi, transfer.handle); added != CURLM_OK) {
      return fail(curl_multi_strerror(added));
    }
    return true;
  }

  Transfer* find_by_handle(CURL* handle) {
    for (auto& [id, transfer] : transfers) {
      if (transfer->handle == handle) return transfer.get();
    }
    return nullptr;
  }
};

HttpMulti::HttpMulti(HttpLimits limits) : state_(std::make_unique<State>()) {
  initialise_curl_once();
  state_->limits = limits;
  state_->multi = curl_multi_init();
}

HttpMulti::~HttpMulti() {
  for (auto& [id, transfer] : state_->transfers) curl_multi_remove_handle(state_->multi, transfer->handle);
  state_->transfers.clear();
  if (state_->multi) curl_multi_cleanup(state_->multi);
}

Result<HttpMulti::TransferId> HttpMulti::start_get(const std::string& url, HttpStreamHandlers handlers) {
  auto address = transfer_address(url);
  if (!address) return std::move(address).take_error();
  if (!state_->multi) return fail(curl_multi_strerror(CURLM_OUT_OF_MEMORY));
  auto transfer = std::make_unique<Transfer>();
  transfer->handle = curl_easy_init();
  if (!transfer->handle) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  transfer->handlers = std::move(handlers);
  transfer->budget.max_bytes = state_->limits.max_body_bytes;
  transfer->id = ++state_->last_id;
  CURL* handle = transfer->handle;
  apply_transfer_rules(handle, *address, state_->limits, transfer->error_buffer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body_bytes);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, transfer.get());
  if (CURLMcode added = curl_multi_add_handle(state_->multi, handle); added != CURLM_OK) {
    return fail(curl_multi_strerror(added));
  }
  TransferId id = transfer->id;
  state_->transfers.emplace(id, std::move(transfer));
  return id;
}

void HttpMulti::abandon(TransferId id) {
  auto found = state_->transfers.find(id);
  if (found == state_->transfers.end()) return;
  curl_multi_remove_handle(state_->multi, found->second->handle);
  state_->transfers.erase(found);
}

std::vector<HttpMulti::Finished> HttpMulti::run(std::chrono::milliseconds wait) {
  std::vector<Finished> finished;
  if (state_->transfers.empty()) {
    std::this_thread::sleep_for(wait);
    return finished;
  }
  int still_running = 0;
  curl_multi_perform(state_->multi, &still_running);
  if (still_running == static_cast<int>(state_->transfers.size())) {
    curl_multi_poll(state_->multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    curl_multi_perform(state_->multi, &still_running);
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(state_->multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    Transfer* transfer = state_->find_by_handle(message->easy_handle);
    if (!transfer) continue;
    CURLcode code = message->data.result;
    auto redirected = state_->follow_redirect(*transfer, code);
    if (redirected && *redirected) continue;
    Result<long> outcome = redirected ? outcome_of(*transfer, code) : Result<long>(std::move(redirected).take_error());
    finished.push_back({transfer->id, std::move(outcome), transfer->head_received});
    abandon(transfer->id);
  }
  return finished;
}

std::size_t HttpMulti::running() const { return state_->transfers.size(); }

}  // namespace qw::platform
