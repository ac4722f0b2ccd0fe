// Where events leave the core: the shell implements it for the page, tests
// record what arrives. Long operations call it from worker threads, so a sink
// must accept events from any thread.
#pragma once

#include <string_view>

#include "base/result.hpp"

namespace qw::state {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Hands one event with its JSON payload text to every web view; the
  // shell's error text when it cannot.
  virtual Status emit(std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace qw::state
