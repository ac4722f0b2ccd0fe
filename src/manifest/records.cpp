/*
 * Holds one schema for each manifest record and runs every reader and writer through them. Each
 * schema is built once, as a function-local static, on its accessor's first call, and later calls
 * return that same schema by reference. A schema names its nested records by their accessor
 * functions. The text reader, the shared-source reader used by the signature pass and the value
 * reader all follow launcher_manifest_schema, and so do the writers. The compact writer is given a
 * length estimate taken from the file lists.
 */
#include "manifest/records.hpp"

#include "base/saturating_add.hpp"
#include "json/json_reader.hpp"

namespace qw::manifest {

using json::Need;

namespace {

// Each record's keys, types, required keys and nulls, in declaration order.
const json::RecordSchema<FileEntry>& file_entry_schema() {
  // Field order here is the order in which launcher_manifest_text and write_record put the keys
  // back out.
  static const json::RecordSchema<FileEntry> schema{"FileEntry",
                                                    {
                                                        json::text_field("path", &FileEntry::path, Need::Required),
                                                        json::text_field("sha256", &FileEntry::sha256, Need::Required),
                                                        json::size_field("size", &FileEntry::size),
                                                        json::text_field("url", &FileEntry::url),
                                                    }};
  return schema;
}

// files is read through file_entry_schema, so one entry that breaks that schema fails the whole
// FileManifest.
const json::RecordSchema<FileManifest>& file_manifest_schema() {
  static const json::RecordSchema<FileManifest> schema{
      "FileManifest",
      {
          json::text_field("baseUrl", &FileManifest::base_url),
          json::record_list_field("files", &FileManifest::files, &file_entry_schema),
      }};
  return schema;
}

// Repeats the top-level package keys (packageUrl, packageSha256, packageSize, entryPoint,
// launchArgs) for one platform's package, plus an optional fileManifest.
const json::RecordSchema<LauncherPackage>& launcher_package_schema() {
  static const json::RecordSchema<LauncherPackage> schema{
      "LauncherPackage",
      {
          json::text_field("packageUrl", &LauncherPackage::package_url, Need::Required),
          json::text_field("packageSha256", &LauncherPackage::package_sha256, Need::Required),
          json::size_field("packageSize", &LauncherPackage::package_size),
          json::text_field("entryPoint", &LauncherPackage::entry_point, Need::Required),
          json::text_list_field("launchArgs", &LauncherPackage::launch_args),
          json::optional_record_field("fileManifest", &LauncherPackage::file_manifest, &file_manifest_schema),
      }};
  return schema;
}

const json::RecordSchema<LauncherPatch>& launcher_patch_schema() {
  static const json::RecordSchema<LauncherPatch> schema{
      "LauncherPatch",
      {
          json::text_field("fromVersion", &LauncherPatch::from_version, Need::Required),
          json::text_field("patchUrl", &LauncherPatch::patch_url, Need::Required),
          json::text_field("patchSha256", &LauncherPatch::patch_sha256, Need::Required),
          json::size_field("patchSize", &LauncherPatch::patch_size),
      }};
  return schema;
}

const json::RecordSchema<LauncherUpdate>& launcher_update_schema() {
  static const json::RecordSchema<LauncherUpdate> schema{
      "LauncherUpdate",
      {
          json::text_field("version", &LauncherUpdate::version, Need::Required),
          json::text_field("downloadUrl", &LauncherUpdate::download_url, Need::Required),
          json::text_field("sha256", &LauncherUpdate::sha256, Need::Required),
          json::size_field("size", &LauncherUpdate::size),
          json::flag_field("required", &LauncherUpdate::required),
      }};
  return schema;
}

const json::RecordSchema<NewsItem>& news_item_schema() {
  static const json::RecordSchema<NewsItem> schema{"NewsItem",
                                                   {
                                                       json::text_field("date", &NewsItem::date),
                                                       json::text_field("title", &NewsItem::title),
                                                       json::text_field("text", &NewsItem::text),
                                                   }};
  return schema;
}

// manifestSignature is an ordinary text field, so the record keeps the signature exactly as the
// document had it and writes it back out with the rest.
const json::RecordSchema<LauncherManifest>& launcher_manifest_schema() {
  static const json::RecordSchema<LauncherManifest> schema{
      "LauncherManifest",
      {
          json::text_field("manifestSignature", &LauncherManifest::manifest_signature),
          json::text_field("version", &LauncherManifest::version, Need::Required),
          json::text_field("packageUrl", &LauncherManifest::package_url, Need::Required),
          json::text_field("packageSha256", &LauncherManifest::package_sha256, Need::Required),
          json::size_field("packageSize", &LauncherManifest::package_size),
          json::text_field("entryPoint", &LauncherManifest::entry_point, Need::Required),
          json::text_list_field("launchArgs", &LauncherManifest::launch_args),
          json::record_map_field("packages", &LauncherManifest::packages, &launcher_package_schema),
          json::record_list_field("patches", &LauncherManifest::patches, &launcher_patch_schema),
          json::optional_record_field("launcherUpdate", &LauncherManifest::launcher_update, &launcher_update_schema),
          json::text_field("releaseNotes", &LauncherManifest::release_notes),
          json::text_field("minLauncherVersion", &LauncherManifest::min_launcher_version),
          json::text_field("launchSessionUrl", &LauncherManifest::launch_session_url),
          json::text_field("securityEventUrl", &LauncherManifest::security_event_url),
          json::record_list_field("news", &LauncherManifest::news, &news_item_schema),
      }};
  return schema;
}

}  // namespace

// Reads a whole document from its own text source. Unlike read_launcher_manifest, the end of the
// text is also this function's to check.
Result<LauncherManifest> read_launcher_manifest_text(std::string_view text) {
  auto source = json::text_source(text);
  return json::read_document(*source, launcher_manifest_schema());
}

// Fills `out` in place from a source the caller owns and shares. Only the top-level value is
// pulled, so the signature pass can keep reading the same text afterwards.
Status read_launcher_manifest(json::Source& source, LauncherManifest& out) {
  return json::read_record(source, launcher_manifest_schema(), out);
}

namespace {

// The value road for any record: a source over an already-parsed value, read as a whole document
// with that record's schema.
template <class R>
Result<R> read_value(const nlohmann::json& value, const json::RecordSchema<R>& schema) {
  auto source = json::value_source(value);
  return json::read_document(*source, schema);
}

}  // namespace

Result<LauncherManifest> launcher_manifest_from_value(const nlohmann::json& value) {
  return read_value(value, launcher_manifest_schema());
}

Result<LauncherUpdate> launcher_update_from_value(const nlohmann::json& value) {
  return read_value(value, launcher_update_schema());
}

namespace {

// About the compact text's length: its file lists make up nearly all of a
// large answer, which is then allocated once instead of growing by doubling.
size_t answer_size_hint(const LauncherManifest& manifest) {
  // An entry with a 10-byte path, a 64-byte sha256 and an empty url adds 10 + 64 + 0 + 48 = 122
  // bytes. Size digits beyond the single "0" are not counted, so the estimate runs a little short
  // for large sizes.
  constexpr size_t kRestOfTheAnswer = 4096;
  constexpr size_t kKeysOfAnEntry = 48;  // {"path":"","sha256":"","size":0,"url":""},
  size_t bytes = kRestOfTheAnswer;
  // Only the file lists of the packages map are counted. Every other field of the manifest is
  // assumed to fit in the fixed 4096 bytes.
  for (const auto& [platform_key, package] : manifest.packages) {
    if (!package.file_manifest) continue;
    for (const auto& entry : package.file_manifest->files) {
      bytes += entry.path.size() + entry.sha256.size() + entry.url.size() + kKeysOfAnEntry;
    }
  }
  return bytes;
}

}  // namespace

std::string launcher_manifest_text(const LauncherManifest& manifest) {
  // The hint only sizes the output buffer up front. The text itself comes from the schema alone.
  return json::record_text(launcher_manifest_schema(), manifest, json::TextForm::Compact, answer_size_hint(manifest));
}

// The same keys in the same order as launcher_manifest_text, but as an ordered_json value instead
// of text.
nlohmann::ordered_json launcher_manifest_json(const LauncherManifest& manifest) {
  return json::write_record(launcher_manifest_schema(), manifest);
}

nlohmann::ordered_json launcher_update_json(const LauncherUpdate& update) {
  return json::write_record(launcher_update_schema(), update);
}

std::uint64_t total_size(const std::vector<FileEntry>& entries) {
  std::uint64_t bytes = 0;
  // A saturating add keeps an oversized list at 2^64-1 instead of wrapping to a small total. For
  // example, 2^64-1 plus 5 stays 2^64-1.
  for (const auto& entry : entries) bytes = base::saturating_add(bytes, entry.size);
  return bytes;
}

}  // namespace qw::manifest
