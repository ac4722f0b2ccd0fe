/*
 * Runs several streamed GETs on one libcurl multi handle, driven by the caller's thread. start_get
 * builds a RunningGet with its own easy handle and Transfer, adds it to the multi handle and files
 * it under a fresh id. Each call to run does the pending transfer work, waits up to the given time
 * and reports every GET that has ended. A redirect is followed by removing and re-adding the
 * handle, so only final outcomes reach the caller.
 */
#include "platform/http_multi.hpp"

#include <curl/curl.h>

#include <map>
#include <memory>
#include <thread>

#include "platform/curl_transfer.hpp"

namespace qw::platform {
namespace {

// One running GET.
struct RunningGet {
  HttpMulti::TransferId id = 0;
  CURL* handle = nullptr;
  Transfer transfer;

  // curl_easy_init may give null; start_get checks handle and drops the object.
  RunningGet(HttpMulti::TransferId id, const HttpLimits& limits) : id(id), handle(curl_easy_init()), transfer(limits) {}
  ~RunningGet() {
    if (handle) curl_easy_cleanup(handle);
  }
  RunningGet(const RunningGet&) = delete;
  RunningGet& operator=(const RunningGet&) = delete;
};

}  // namespace

struct HttpMulti::State {
  HttpLimits limits;
  CURLM* multi = nullptr;
  TransferId last_id = 0;
  std::map<TransferId, std::unique_ptr<RunningGet>> transfers;

  // After a response of the transfer ended: true when it was a redirect and
  // the transfer goes on at its target. A handle runs again only once it has
  // left the multi handle and joined it anew.
  Result<bool> follow_redirect(RunningGet& get) {
    auto redirected = get.transfer.follow_redirect();
    if (!redirected || !*redirected) return redirected;
    curl_multi_remove_handle(multi, get.handle);
    if (CURLMcode added = curl_multi_add_handle(multi, get.handle); added != CURLM_OK) {
      return fail(curl_multi_strerror(added));
    }
    return true;
  }

  RunningGet* find_by_handle(CURL* handle) {
    // A linear search, because a finished message names only the easy handle, not the id.
    for (auto& [id, get] : transfers) {
      if (get->handle == handle) return get.get();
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
  for (auto& [id, get] : state_->transfers) curl_multi_remove_handle(state_->multi, get->handle);
  state_->transfers.clear();
  if (state_->multi) curl_multi_cleanup(state_->multi);
}

Result<HttpMulti::TransferId> HttpMulti::start_get(const std::string& url, HttpStreamHandlers handlers,
                                                   const HttpGetOptions& options) {
  auto address = transfer_address(url);
  if (!address) return std::move(address).take_error();
  if (!state_->multi) return fail(curl_multi_strerror(CURLM_OUT_OF_MEMORY));
  // The id is only reserved here: last_id advances after the handle has joined, so a failed start
  // uses up no id.
  auto get = std::make_unique<RunningGet>(state_->last_id + 1, state_->limits);
  if (!get->handle) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  get->transfer.stream_to(std::move(handlers));
  if (Status asked = get->transfer.ask_for_range(options); !asked) return std::move(asked).take_error();
  get->transfer.attach(get->handle, *address);
  if (CURLMcode added = curl_multi_add_handle(state_->multi, get->handle); added != CURLM_OK) {
    return fail(curl_multi_strerror(added));
  }
  TransferId id = ++state_->last_id;
  state_->transfers.emplace(id, std::move(get));
  return id;
}

void HttpMulti::abandon(TransferId id) {
  auto found = state_->transfers.find(id);
  if (found == state_->transfers.end()) return;
  // The handle leaves the multi handle before the RunningGet that cleans it up is destroyed.
  curl_multi_remove_handle(state_->multi, found->second->handle);
  state_->transfers.erase(found);
}

std::vector<HttpMulti::Finished> HttpMulti::run(std::chrono::milliseconds wait) {
  std::vector<Finished> finished;
  if (state_->transfers.empty()) {
    // With nothing running, it still waits the full time, so a caller looping on run is paced.
    std::this_thread::sleep_for(wait);
    return finished;
  }
  int still_running = 0;
  curl_multi_perform(state_->multi, &still_running);
  // Waits only when the first perform finished nothing. The wait goes to poll in milliseconds: 250
  // ms waits at most 250 ms for socket activity.
  if (still_running == static_cast<int>(state_->transfers.size())) {
    curl_multi_poll(state_->multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    curl_multi_perform(state_->multi, &still_running);
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(state_->multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    RunningGet* get = state_->find_by_handle(message->easy_handle);
    if (!get) continue;
    CURLcode code = message->data.result;
    auto redirected = state_->follow_redirect(*get);
    // A followed redirect keeps the transfer running and reports nothing now.
    if (redirected && *redirected) continue;
    // A failure to follow the redirect replaces libcurl's code as the result.
    Result<long> outcome = redirected ? get->transfer.outcome(code) : Result<long>(std::move(redirected).take_error());
    finished.push_back({get->id, std::move(outcome), get->transfer.head_received()});
    // Frees the RunningGet, so get must not be used after this line.
    abandon(get->id);
  }
  return finished;
}

std::size_t HttpMulti::running() const { return state_->transfers.size(); }

}  // namespace qw::platform
