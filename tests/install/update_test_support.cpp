#include "update_test_support.hpp"

#include <nlohmann/json.hpp>

#include "state/state.hpp"

namespace qw::install::testing {

Status RecordingSink::emit(std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  if (event != state::kProgressEvent) return fail("unexpected event " + std::string(event));
  auto payload = nlohmann::json::parse(payload_json);
  events_.push_back({payload["phase"], payload["percent"], payload["message"], std::chrono::steady_clock::now()});
  return success();
}

std::vector<ProgressEvent> RecordingSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void RecordingSink::fail_with(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

ProgressEvent event(std::string phase, int percent, std::string message) {
  return {std::move(phase), percent, std::move(message), {}};
}

manifest::FileEntry file_entry(std::string path, const std::string& content, std::string url) {
  return {std::move(path), state::sha256_hex(content), content.size(), std::move(url)};
}

manifest::LauncherManifest bare_manifest(const qw::testing::PublisherServer& server, const std::string& version) {
  manifest::LauncherManifest manifest;
  manifest.version = version;
  manifest.package_url = server.url("/client-" + version + ".zip");
  manifest.package_sha256 = std::string(64, '0');
  manifest.entry_point = "game.exe";
  manifest.launch_session_url = "https://play.example/session";
  return manifest;
}

qw::testing::ServedResponse body(std::string content) {
  qw::testing::ServedResponse response;
  response.body = std::move(content);
  return response;
}

}  // namespace qw::install::testing
