// The first half of the per-file update: every missing or changed file into
// the per-file cache, four at a time, then the second half.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "base/saturating_add.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "base/url_reference.hpp"
#include "install/file_download_progress.hpp"
#include "install/file_update.hpp"
#include "install/partial_download.hpp"
#include "platform/files.hpp"
#include "platform/http_multi.hpp"
#include "state/launcher_log.hpp"
#include "state/safe_paths.hpp"
#include "state/sha256.hpp"
#include "state/state.hpp"

namespace qw::install {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxFetchesInProgress = 4;
constexpr int kAttempts = 4;
constexpr std::chrono::milliseconds kPauseStep{250};
// How long one turn of the loop may wait for the network before it looks at the pauses again.
constexpr std::chrono::milliseconds kLongestWait{200};

// One entry on its way into the cache.
struct Fetch {
  const manifest::FileEntry* entry = nullptr;
  std::string key;
  fs::path cache_entry;
  fs::path partial;
  std::string source;
  int attempt = 0;
  std::optional<platform::HttpMulti::TransferId> transfer;
  std::optional<Clock::time_point> resume_at;  // set while pausing before the next attempt
  // The attempt's partial file, resumed where an earlier attempt left it when it can be.
  std::optional<PartialDownload> download;
  std::optional<std::string> handler_error;  // the attempt's own failure, already worded
};

void remove_quietly(const fs::path& path) { (void)platform::remove_file_or_empty_folder(path); }

// The baseUrl parsed once per call: every entry without a url resolves against it.
class BaseUrl {
 public:
  explicit BaseUrl(const std::string& text) : text_(text) {}

  Result<std::string> resolve(const std::string& key) {
    if (!parsed_) {
      auto base = base::parse_url(text_);
      parsed_ = base ? Result<std::string>(base->text()) : Result<std::string>(std::move(base).take_error());
    }
    if (!*parsed_) return fail("fileManifest baseUrl неверный: " + parsed_->error());
    auto resolved = base::resolve_url_reference(**parsed_, key);
    if (!resolved) return fail("fileManifest URL неверный: " + resolved.error());
    return resolved;
  }

 private:
  const std::string& text_;
  std::optional<Result<std::string>> parsed_;
};

Result<std::string> source_of(const manifest::FileEntry& entry, const std::string& key, BaseUrl& base_url) {
  if (!base::is_blank(entry.url)) return entry.url;
  return base_url.resolve(key);
}

enum class CacheEntry { Absent, Stale, Right };

CacheEntry cache_entry_state(const Fetch& fetch) {
  auto opened = platform::open_if_regular_file(fetch.cache_entry);
  if (opened && opened->kind == platform::PathKind::Nothing) return CacheEntry::Absent;
  if (!opened || opened->kind != platform::PathKind::RegularFile) return CacheEntry::Stale;
  auto digest = state::sha256_open_file_hex(opened->file);
  return digest && state::same_digest(*digest, fetch.entry->sha256) ? CacheEntry::Right : CacheEntry::Stale;
}

// The checked partial file becomes the cache entry; a mismatch is never retried.
Status store_checked_partial(const Fetch& fetch, const Result<std::string>& digest) {
  if (!digest) return fail(digest.error());
  if (!state::same_digest(*digest, fetch.entry->sha256)) {
    discard_partial(fetch.partial);
    state::append_log(fmt::format("manifest_file_sha_error path={} expected={} actual={} source={}", fetch.key,
                                  fetch.entry->sha256, *digest, fetch.source));
    return fail(fmt::format("Файл клиента не прошёл проверку: {} (ожидали {}, получили {})", fetch.key,
                            fetch.entry->sha256, *digest));
  }
  if (auto renamed = platform::rename_replacing(fetch.partial, fetch.cache_entry); !renamed) {
    return fail(fmt::format("Не удалось сохранить кэш для {}: {}", fetch.key, renamed.error()));
  }
  return success();
}

class MissingFileFetcher {
 public:
  MissingFileFetcher(state::EventSink& events, const fs::path& cache_dir, const manifest::FileManifest& file_manifest,
                     const std::vector<manifest::FileEntry>& entries, const platform::HttpLimits& limits)
      : events_(events), cache_dir_(cache_dir), base_url_(file_manifest.base_url), entries_(entries), multi_(limits) {}

  Status run() {
    while (done_ < entries_.size()) {
      if (auto filled = fill_free_slots(); !filled) return filled;
      if (done_ == entries_.size()) break;
      if (auto resumed = resume_due_attempts(); !resumed) return resumed;
      for (auto& finished : multi_.run(time_to_wait())) {
        if (auto handled = finish_transfer(finished); !handled) return handled;
      }
      if (auto reported = report_bytes(); !reported) return reported;
    }
    return success();
  }

 private:
  // Starts entries in list order while fewer than four fetches are in progress.
  Status fill_free_slots() {
    while (in_progress_.size() < kMaxFetchesInProgress && next_ < entries_.size()) {
      auto fetch = std::make_unique<Fetch>();
      fetch->entry = &entries_[next_++];
      auto finished = begin(*fetch);
      if (!finished) return std::move(finished).take_error();
      if (*finished) {
        if (auto counted = count_finished(); !counted) return counted;
        continue;
      }
      in_progress_.push_back(std::move(fetch));
    }
    return success();
  }

  // True when the fetch is already over: a reused cache entry or a local copy.
  Result<bool> begin(Fetch& fetch) {
    auto key = state::safe_relative_path(fetch.entry->path);
    if (!key) return std::move(key).take_error();
    fetch.key = *key;
    std::string name = update_cache_name(fetch.entry->sha256, fetch.key);
    fetch.cache_entry = cache_dir_ / name;
    fetch.partial = cache_dir_ / (name + ".download");
    auto cached = cache_entry_state(fetch);
    if (cached == CacheEntry::Right) return true;
    // Nothing to delete where the check found nothing.
    if (cached == CacheEntry::Stale) remove_quietly(fetch.cache_entry);
    auto source = source_of(*fetch.entry, fetch.key, base_url_);
    if (!source) return std::move(source).take_error();
    fetch.source = *source;
    // A download's partial file is kept for its attempts to resume.
    if (auto local = state::local_source_path(fetch.source)) {
      discard_partial(fetch.partial);
      if (auto stored = store_checked_partial(fetch, copy_local_source(fetch, *local)); !stored) {
        return std::move(stored).take_error();
      }
      return true;
    }
    if (auto started = start_attempt(fetch); !started) return std::move(started).take_error();
    return false;
  }

  // The partial file's digest, read back from the copy while it is still open.
  static Result<std::string> copy_local_source(const Fetch& fetch, const fs::path& local) {
    auto copy = platform::copy_file_kept_open(local, fetch.partial);
    if (!copy) return copy_failure(fetch, local, copy.error());
    auto digest = state::sha256_open_file_hex(*copy);
    if (auto closed = copy->close(); !closed) return copy_failure(fetch, local, closed.error());
    return digest;
  }

  static Error copy_failure(const Fetch& fetch, const fs::path& local, const std::string& error) {
    return Error{fmt::format("Не удалось скопировать локальный файл {} для {}: {}", local.string(), fetch.key, error)};
  }

  // Each attempt looks afresh at what the ones before it left.
  Status start_attempt(Fetch& fetch) {
    ++fetch.attempt;
    fetch.resume_at.reset();
    fetch.download.emplace(PartialDownload::examine(fetch.partial, fetch.source));
    return send_request(fetch);
  }

  Status send_request(Fetch& fetch) {
    fetch.handler_error.reset();
    auto transfer = multi_.start_get(fetch.source, handlers_for(fetch), fetch.download->next_request());
    if (!transfer) return attempt_failed(fetch, transfer.error());
    fetch.transfer = *transfer;
    return success();
  }

  platform::HttpStreamHandlers handlers_for(Fetch& fetch) {
    platform::HttpStreamHandlers handlers;
    handlers.on_start = [&fetch](const platform::HttpStreamStart& start) -> Status {
      const auto answer = fetch.download->judge(start);
      if (answer == PartialDownload::Answer::StartOver || answer == PartialDownload::Answer::NothingLeft) {
        return fail("no body wanted");  // finish_transfer goes on by the answer
      }
      if (answer == PartialDownload::Answer::WholeBody) {
        if (auto status = platform::check_status(start.status, start.url); !status) {
          return remember(fetch, fmt::format("{}: {}", fetch.source, status.error()));
        }
      }
      if (auto opened = fetch.download->open(start); !opened) {
        return remember(
            fetch, fmt::format("Не удалось создать временный файл {}: {}", fetch.partial.string(), opened.error()));
      }
      return success();
    };
    handlers.on_chunk = [&fetch](std::string_view chunk) -> Status {
      if (auto written = fetch.download->write(chunk); !written) {
        return remember(
            fetch, fmt::format("Не удалось записать временный файл {}: {}", fetch.partial.string(), written.error()));
      }
      return success();
    };
    return handlers;
  }

  static Status remember(Fetch& fetch, std::string message) {
    fetch.handler_error = message;
    return fail(std::move(message));
  }

  // Logs the failed attempt and pauses before the next one; after the last
  // attempt the fetch, and with it the call, fails.
  Status attempt_failed(Fetch& fetch, const std::string& error) {
    if (fetch.download) fetch.download->keep();
    fetch.transfer.reset();
    state::append_log(fmt::format("download_attempt_error attempt={}/{} source={} err={}", fetch.attempt, kAttempts,
                                  fetch.source, error));
    if (fetch.attempt >= kAttempts) {
      return fail(fmt::format("Не удалось скачать {}: {} (после {} попыток)", fetch.key, error, kAttempts));
    }
    fetch.resume_at = Clock::now() + kPauseStep * fetch.attempt;
    return success();
  }

  Status resume_due_attempts() {
    auto now = Clock::now();
    for (auto& fetch : in_progress_) {
      if (fetch->resume_at && *fetch->resume_at <= now) {
        if (auto started = start_attempt(*fetch); !started) return started;
      }
    }
    return success();
  }

  std::chrono::milliseconds time_to_wait() const {
    auto wait = kLongestWait;
    auto now = Clock::now();
    for (const auto& fetch : in_progress_) {
      if (!fetch->resume_at) continue;
      auto until = std::chrono::ceil<std::chrono::milliseconds>(*fetch->resume_at - now);
      wait = std::clamp(until, std::chrono::milliseconds(0), wait);
    }
    return wait;
  }

  Status finish_transfer(const platform::HttpMulti::Finished& finished) {
    auto found = std::find_if(in_progress_.begin(), in_progress_.end(),
                              [&](const auto& fetch) { return fetch->transfer == finished.id; });
    if (found == in_progress_.end()) return success();
    Fetch& fetch = **found;
    fetch.transfer.reset();
    const auto answer = fetch.download->answer();
    if (answer == PartialDownload::Answer::StartOver) {
      fetch.download->start_over();
      return send_request(fetch);
    }
    if (answer != PartialDownload::Answer::NothingLeft) {
      if (!finished.outcome) return attempt_failed(fetch, attempt_error_text(fetch, finished));
      if (auto closed = close_partial(fetch); !closed) return attempt_failed(fetch, closed.error());
    }
    if (auto stored = store_checked_partial(fetch, state::sha256_file_hex(fetch.partial)); !stored) return stored;
    fetch.download->placed();
    in_progress_.erase(found);
    return count_finished();
  }

  // The bytes of the downloads in progress whose length is known, from the
  // response or else from the manifest.
  Status report_bytes() {
    std::uint64_t received = 0;
    std::uint64_t expected = 0;
    for (const auto& fetch : in_progress_) {
      if (!fetch->download) continue;
      const std::uint64_t length = fetch->download->complete_length().value_or(fetch->entry->size);
      if (length == 0) continue;
      received = base::saturating_add(received, std::min(fetch->download->received(), length));
      expected = base::saturating_add(expected, length);
    }
    return progress_.bytes_arrived(received, expected);
  }

  static std::string attempt_error_text(const Fetch& fetch, const platform::HttpMulti::Finished& finished) {
    if (fetch.handler_error) return *fetch.handler_error;
    if (finished.head_received)
      return fmt::format("Ошибка чтения ответа {}: {}", fetch.source, finished.outcome.error());
    return finished.outcome.error();
  }

  static Status close_partial(Fetch& fetch) {
    if (auto finished = fetch.download->finish(); !finished) {
      return fail(
          fmt::format("Не удалось завершить запись временного файла {}: {}", fetch.partial.string(), finished.error()));
    }
    return success();
  }

  Status count_finished() {
    ++done_;
    const std::size_t n = entries_.size();
    if (auto sent = progress_.file_finished(done_); !sent) return sent;
    if (done_ % 100 == 0 || done_ == n) {
      state::append_log(fmt::format("download_missing_files_progress done={} total={}", done_, n));
    }
    return success();
  }

  state::EventSink& events_;
  const fs::path& cache_dir_;
  BaseUrl base_url_;
  const std::vector<manifest::FileEntry>& entries_;
  std::size_t next_ = 0;
  std::size_t done_ = 0;
  FileDownloadProgress progress_{events_, entries_.size()};
  // Declared before the transfers' driver, so the driver (and with it every
  // callback into a fetch) is gone before the fetches are.
  std::vector<std::unique_ptr<Fetch>> in_progress_;
  platform::HttpMulti multi_;
};

}  // namespace

Status download_missing_files(state::EventSink& events, const fs::path& cache_dir, const fs::path& install_dir,
                              const manifest::FileManifest& file_manifest,
                              const std::vector<manifest::FileEntry>& entries, const FileUpdateOptions& options) {
  state::append_log(fmt::format("download_missing_files_start install_dir={} count={} bytes={}", install_dir.string(),
                                entries.size(), manifest::total_size(entries)));
  {
    // The first half ends, and its transfers with it, before anything is applied.
    MissingFileFetcher fetcher(events, cache_dir, file_manifest, entries, options.limits);
    if (auto fetched = fetcher.run(); !fetched) return fetched;
  }
  return apply_cached_files(events, cache_dir, install_dir, entries, options.moves);
}

}  // namespace qw::install
