// Several streamed GETs at once on one curl multi handle, driven on the
// calling thread: one client and one connection pool for all of them.
//
// The transfers follow the HttpClient rules (redirects over http and https
// only, proxies from the environment, the system's root certificates, the
// given limits) and report failures in the same texts. Nothing runs between
// calls of run(): a caller interleaves its own work (retry pauses, hashing)
// with the transfers on one thread, and a pause of one transfer never holds
// up the others. Not thread-safe; nothing here throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/http_client.hpp"

namespace qw::platform {

class HttpMulti {
 public:
  using TransferId = std::uint64_t;

  struct Finished {
    TransferId id = 0;
    // The final status, or the handler's message, the size bound's or libcurl's text.
    Result<long> outcome;
    // The final response's head had arrived (and on_start was called) before the end.
    bool head_received = false;
  };

  explicit HttpMulti(HttpLimits limits = {});
  ~HttpMulti();
  HttpMulti(const HttpMulti&) = delete;
  HttpMulti& operator=(const HttpMulti&) = delete;

  // Adds a GET. on_start runs once the final response's head is in (also for
  // an empty body), on_chunk for every piece of the body; a failure of
  // either ends the transfer with its message. The handlers live as long as
  // the transfer. The options' headers go with every request of the
  // transfer, redirects included (see HttpGetOptions for resuming a
  // download). Fails at once, starting nothing, for an address that
  // transfer_address refuses (no URL, or not http or https) or a validator
  // that HttpGetOptions refuses, with its text.
  Result<TransferId> start_get(const std::string& url, HttpStreamHandlers handlers, const HttpGetOptions& options = {});

  // Drops a running transfer; its handlers are never called again.
  void abandon(TransferId id);

  // Moves every transfer on, waiting at most `wait` for something to happen,
  // and gives the transfers that ended (each once). With nothing running it
  // simply waits.
  std::vector<Finished> run(std::chrono::milliseconds wait);

  std::size_t running() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qw::platform
