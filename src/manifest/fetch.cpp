#include "manifest/fetch.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "build_settings.hpp"
#include "manifest/signature.hpp"
#include "manifest/validation.hpp"
#include "platform/files.hpp"
#include "state/launcher_log.hpp"
#include "state/safe_paths.hpp"

namespace qw::manifest {
namespace {

constexpr std::uint64_t kMaxManifestBytes = 16ull * 1024 * 1024;

// A local file when the source names one, else the body of a GET for the
// source as given; the status code is not looked at.
Result<std::string> manifest_text_from(const std::string& source, const platform::HttpLimits& limits) {
  if (auto path = state::local_source_path(source)) return platform::read_utf8_text_file(*path);
  platform::HttpClient client(limits);
  auto response = client.get_text(source);
  if (!response) return std::move(response).take_error();
  return std::move(response->body);
}

// Fails after logging "<key> source=<source> err=<message>".
Error logged_failure(std::string_view key, const std::string& source, std::string message) {
  state::append_log(fmt::format("{} source={} err={}", key, source, message));
  return fail(std::move(message));
}

// What the success log line tells about the package this launcher would install.
struct FetchSummary {
  std::uint64_t files = 0;               // entries of its file manifest; 0 without one
  std::uint64_t bytes = 0;               // their sizes summed, else the package's size
  std::string launcher_update = "none";  // the update's version as written
  bool required = false;
};

FetchSummary fetch_summary(const LauncherManifest& manifest, const LauncherPackage& chosen) {
  FetchSummary summary;
  if (chosen.file_manifest) {
    summary.files = chosen.file_manifest->files.size();
    summary.bytes = total_size(chosen.file_manifest->files);
  } else {
    summary.bytes = chosen.package_size;
  }
  if (manifest.launcher_update) {
    summary.launcher_update = manifest.launcher_update->version;
    summary.required = manifest.launcher_update->required;
  }
  return summary;
}

}  // namespace

std::string default_manifest_url() { return std::string(kDefaultManifestUrl); }

platform::HttpLimits manifest_fetch_limits() {
  platform::HttpLimits limits = platform::stall_guarded_limits();
  limits.max_body_bytes = kMaxManifestBytes;
  return limits;
}

Result<LauncherManifest> fetch_manifest_task(std::string_view source_argument, const FetchOptions& options) {
  state::append_log("fetch_manifest");
  std::string source = base::is_blank(source_argument) ? default_manifest_url() : std::string(source_argument);

  auto text = manifest_text_from(source, options.limits);
  if (!text) return logged_failure("fetch_manifest_error", source, text.error());

  // One pass over the text serves the signature check and the record: the
  // check's outcome is looked at first, so each failure keeps its stage.
  LauncherManifest manifest;
  SignedReading read = verify_manifest_signature(
      *text, options.public_key_base64, [&](json::Source& from) { return read_launcher_manifest(from, manifest); });
  std::string().swap(*text);  // the record holds all that is needed; a large text would only raise the peak
  if (!read.signature) return logged_failure("fetch_manifest_signature_error", source, read.signature.error());
  if (!read.record) {
    return logged_failure("fetch_manifest_json_error", source, unreadable_manifest_error(read.record.error()));
  }

  // Validation chooses the package, which the summary then reads.
  auto chosen = validated_package(manifest);
  if (!chosen) return logged_failure("fetch_manifest_validate_error", source, chosen.error());
  FetchSummary summary = fetch_summary(manifest, chosen->get());
  state::append_log(fmt::format(
      "fetch_manifest_ok source={} version={} files={} bytes={} launcher_update={} required={}", source,
      manifest.version, summary.files, summary.bytes, summary.launcher_update, summary.required ? "true" : "false"));
  return manifest;
}

}  // namespace qw::manifest
