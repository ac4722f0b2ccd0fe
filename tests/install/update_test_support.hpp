// What the per-file update and pipeline tests share: a sink that records progress events and
// small builders for file manifests whose digests match given contents.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manifest/records.hpp"
#include "state/progress.hpp"

namespace qw::install::testing {

struct ProgressEvent {
  std::string phase;
  int percent = 0;
  std::string message;
  std::chrono::steady_clock::time_point at;
  bool operator==(const ProgressEvent& other) const {
    return phase == other.phase && percent == other.percent && message == other.message;
  }
};

// Records every progress event; any thread.
class RecordingSink : public state::EventSink {
 public:
  Status emit(std::string_view event, std::string_view payload_json) override;
  std::vector<ProgressEvent> events() const;
  // From now on every event fails with this text.
  void fail_with(std::string text);

 private:
  mutable std::mutex mutex_;
  std::vector<ProgressEvent> events_;
  std::optional<std::string> failure_;
};

ProgressEvent event(std::string phase, int percent, std::string message);

// An entry whose digest is that of `content`.
manifest::FileEntry file_entry(std::string path, const std::string& content, std::string url = "");

}  // namespace qw::install::testing
