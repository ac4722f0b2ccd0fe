// What the per-file update, pipeline and fault tests share: a sink that records progress events,
// small builders for file manifests whose digests match given contents, and a bare manifest.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manifest/records.hpp"
#include "state/progress.hpp"
#include "support/publisher_server.hpp"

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

// A plain 200 answer with this body.
qw::testing::ServedResponse body(std::string content);

// An entry whose digest is that of `content`.
manifest::FileEntry file_entry(std::string path, const std::string& content, std::string url = "");

// A manifest of `version` with entry point game.exe whose package is /client-<version>.zip on
// the server; its digest is zeros until a caller serves the package and sets it.
manifest::LauncherManifest bare_manifest(const qw::testing::PublisherServer& server, const std::string& version);

}  // namespace qw::install::testing
