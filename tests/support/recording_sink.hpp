// The event sink every test records with: keeps what the core sends, from
// any thread, and can be told to fail every later event.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "state/event_sink.hpp"

namespace qw::testing {

// One "launcher-progress" event, read back from its payload.
struct ProgressEvent {
  std::string phase;
  int percent = 0;
  std::string message;
  std::chrono::steady_clock::time_point at{};  // when it arrived; not compared
  bool operator==(const ProgressEvent& other) const {
    return phase == other.phase && percent == other.percent && message == other.message;
  }
};

std::ostream& operator<<(std::ostream& out, const ProgressEvent& event);

ProgressEvent event(std::string phase, int percent, std::string message);

// An event as it was handed to the sink.
struct SentEvent {
  std::string name;
  std::string payload_json;
  bool operator==(const SentEvent&) const = default;
};

class RecordingSink : public state::EventSink {
 public:
  Status emit(std::string_view event, std::string_view payload_json) override;

  std::vector<SentEvent> sent() const;
  // The progress events in order; any other event fails the test.
  std::vector<ProgressEvent> events() const;
  std::vector<int> percents() const;
  // The messages of the events of this phase word, in order.
  std::vector<std::string> messages_of(std::string_view phase) const;
  void clear();
  // From now on every event fails with this text and is not kept.
  void fail_with(std::string text);

 private:
  mutable std::mutex mutex_;
  std::vector<SentEvent> sent_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  std::optional<std::string> failure_;
};

}  // namespace qw::testing
