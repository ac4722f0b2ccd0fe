/*
 * Implements the recording event sink. emit stores each event's name and raw payload, with its
 * arrival time, under one mutex, so events from any thread land in a single order. The reading
 * methods copy or parse that list under the same lock. events() parses every payload as a progress
 * event, and percents() and messages_of() lock only through it. Once fail_with has set a text,
 * emit returns that failure and keeps nothing.
 */
#include "support/recording_sink.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "state/progress.hpp"

namespace qw::testing {

// Prints phase, percent and the quoted message, e.g. download 40 "Fetching", so a failed
// comparison shows readable events.
std::ostream& operator<<(std::ostream& out, const ProgressEvent& event) {
  return out << event.phase << " " << event.percent << " \"" << event.message << "\"";
}

ProgressEvent event(std::string phase, int percent, std::string message) {
  return {std::move(phase), percent, std::move(message)};
}

Status RecordingSink::emit(std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  sent_.push_back({std::string(event), std::string(payload_json)});
  // arrivals_ grows in step with sent_, so index i of both belongs to one event, which events()
  // relies on.
  arrivals_.push_back(std::chrono::steady_clock::now());
  return success();
}

std::vector<SentEvent> RecordingSink::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<ProgressEvent> RecordingSink::events() const {
  std::lock_guard lock(mutex_);
  std::vector<ProgressEvent> events;
  for (std::size_t i = 0; i < sent_.size(); ++i) {
    // A non-progress event is reported as a test failure but is still parsed; payload.at throws
    // when a field is missing.
    EXPECT_EQ(sent_[i].name, state::kProgressEvent);
    auto payload = nlohmann::json::parse(sent_[i].payload_json);
    events.push_back({payload.at("phase").get<std::string>(), payload.at("percent").get<int>(),
                      payload.at("message").get<std::string>(), arrivals_[i]});
  }
  return events;
}

std::vector<int> RecordingSink::percents() const {
  std::vector<int> percents;
  for (const auto& event : events()) percents.push_back(event.percent);
  return percents;
}

std::vector<std::string> RecordingSink::messages_of(std::string_view phase) const {
  std::vector<std::string> messages;
  for (const auto& event : events()) {
    if (event.phase == phase) messages.push_back(event.message);
  }
  return messages;
}

void RecordingSink::clear() {
  std::lock_guard lock(mutex_);
  // Both lists are cleared together to keep them index-aligned; a failure text set by fail_with
  // stays in force.
  sent_.clear();
  arrivals_.clear();
}

void RecordingSink::fail_with(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

}  // namespace qw::testing
