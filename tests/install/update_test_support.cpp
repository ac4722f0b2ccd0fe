/*
 * Small builders for update tests: a file entry whose digest and size come from its content, a
 * manifest whose package URL points at the test server, and a plain response that serves a body.
 */
#include "update_test_support.hpp"

#include "state/state.hpp"

namespace qw::install::testing {

manifest::FileEntry file_entry(std::string path, const std::string& content, std::string url) {
  // The digest is the SHA-256 hex of content and the size is its byte count, so the entry matches
  // exactly what a server serving that content delivers.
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
