// One large file brought into the download cache and proved by SHA-256.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/http_client.hpp"
#include "state/event_sink.hpp"

namespace qw::install {

// The labels callers name their download with, in the user's words.
inline constexpr std::string_view kClientPackageLabel = "пакет клиента";
inline constexpr std::string_view kClientPatchLabel = "патч клиента";
inline constexpr std::string_view kLauncherUpdateLabel = "обновление лаунчера";

// Refusal of a target name that would not name a file directly in the cache.
inline constexpr std::string_view kBadCacheNamePrefix = "Недопустимое имя файла в кэше загрузок: ";

// What to bring into the cache and how to prove it (chosen by the caller).
struct PackageDownload {
  std::string cache_name;       // "QuenwickClient-<v>.zip", "QuenwickPatch-<from>-<to>.zip" or the update's file name
  std::string label;            // kClientPackageLabel, kClientPatchLabel or kLauncherUpdateLabel
  std::string source;           // packageUrl / patchUrl / the update's downloadUrl
  std::string expected_sha256;  // packageSha256 / patchSha256 / the update's sha256
};

// Bounds of the transfer: a silent server ends it instead of hanging the install.
platform::HttpLimits cached_download_limits();

// Gives <cache_dir>/<cache_name> holding bytes whose SHA-256 equals
// expected_sha256 (64 hex digits, either case; checked by the caller).
//
// A cached file whose digest still matches is reused without any transfer.
// Otherwise the source (an existing local path or a file: URL is copied, any
// other text is fetched by GET with a new client) is written to
// <cache_name>.download, hashed, and only then renamed to the target and
// hidden. The partial file of an earlier call is deleted first. One attempt.
//
// Sends the "verify"/"download" progress events and writes the
// cached_download_* log lines. A cache name holding "/", "\" or NUL, or being
// empty, "." or "..", is refused before anything is touched. Failures: the
// system's, the HTTP client's or the sink's text, or the digest mismatch text;
// a failure never deletes the target and leaves the partial file for the next
// call to delete. Blocks the calling worker thread.
Result<std::filesystem::path> cached_download(state::EventSink& sink, const std::filesystem::path& cache_dir,
                                              const PackageDownload& download);

}  // namespace qw::install
