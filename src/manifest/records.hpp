// The release manifest's records and their two readers.
//
// The text road reads a manifest as fetched (document order, positions in
// every message, a key given twice in one record is an error); the value road
// reads an object the page sent back (keys in byte order, no positions). Both
// follow one schema per record, which also writes the records back as JSON in
// declaration order. Readers check no signature and validate nothing beyond
// types, required keys and nulls. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "json/json_record.hpp"

namespace qw::manifest {

struct FileEntry {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
  std::string url;  // empty: resolved against the FileManifest's baseUrl
  bool operator==(const FileEntry&) const = default;
};

struct FileManifest {
  std::string base_url;
  std::vector<FileEntry> files;
  bool operator==(const FileManifest&) const = default;
};

struct LauncherPackage {
  std::string package_url;
  std::string package_sha256;
  std::uint64_t package_size = 0;
  std::string entry_point;
  std::vector<std::string> launch_args;
  std::optional<FileManifest> file_manifest;  // present: installed file by file
  bool operator==(const LauncherPackage&) const = default;
};

struct LauncherPatch {
  std::string from_version;
  std::string patch_url;
  std::string patch_sha256;
  std::uint64_t patch_size = 0;
  bool operator==(const LauncherPatch&) const = default;
};

struct LauncherUpdate {
  std::string version;
  std::string download_url;
  std::string sha256;
  std::uint64_t size = 0;
  bool required = false;
  bool operator==(const LauncherUpdate&) const = default;
};

struct NewsItem {
  std::string date;
  std::string title;
  std::string text;
  bool operator==(const NewsItem&) const = default;
};

struct LauncherManifest {
  std::string manifest_signature;
  std::string version;
  std::string package_url;
  std::string package_sha256;
  std::uint64_t package_size = 0;
  std::string entry_point;
  std::vector<std::string> launch_args;
  // Platform key to package; iteration order is not defined.
  std::unordered_map<std::string, LauncherPackage> packages;
  std::vector<LauncherPatch> patches;
  std::optional<LauncherUpdate> launcher_update;
  std::string release_notes;
  std::string min_launcher_version;
  std::string launch_session_url;
  std::string security_event_url;
  std::vector<NewsItem> news;
  bool operator==(const LauncherManifest&) const = default;
};

// The whole manifest text, manifestSignature included; the reader's message
// ends with " at line L column C".
Result<LauncherManifest> read_launcher_manifest_text(std::string_view text);
// The same record from a text source something else also reads (the
// signature check's pass over the same text): only the top-level value, the
// end of the text is the caller's.
Status read_launcher_manifest(json::Source& source, LauncherManifest& out);

// A manifest the page sent back, read by the value road. The message is the
// reader's reason alone; the command layer names the argument around it.
Result<LauncherManifest> launcher_manifest_from_value(const nlohmann::json& value);

// A LauncherUpdate read directly from a value: null is a wrong type here.
Result<LauncherUpdate> launcher_update_from_value(const nlohmann::json& value);

// The sum of the entries' sizes (absent ones are 0), stopping at 2^64-1.
std::uint64_t total_size(const std::vector<FileEntry>& entries);

// Every key of every record in declaration order; launcherUpdate and
// fileManifest are null when absent. The text is the compact answer form.
std::string launcher_manifest_text(const LauncherManifest& manifest);
nlohmann::ordered_json launcher_manifest_json(const LauncherManifest& manifest);
nlohmann::ordered_json launcher_update_json(const LauncherUpdate& update);

}  // namespace qw::manifest
