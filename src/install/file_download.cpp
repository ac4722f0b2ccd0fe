// The first half of the per-file update: every missing or changed file into
// the per-file cache, four downloads at a time, then the second half.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <unordered_set>

#include "base/in_order.hpp"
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

// The baseUrl parsed once per call: every entry without a url resolves
// against it, and the first such entry reports a baseUrl that does not parse.
// Read by several threads at once.
class BaseUrl {
 public:
  explicit BaseUrl(const std::string& text) : parsed_(parsed_text(text)) {}

  Result<std::string> resolve(const std::string& key) const {
    if (!parsed_) return fail("fileManifest baseUrl неверный: " + parsed_.error());
    auto resolved = base::resolve_url_reference(*parsed_, key);
    if (!resolved) return fail("fileManifest URL неверный: " + resolved.error());
    return resolved;
  }

 private:
  static Result<std::string> parsed_text(const std::string& text) {
    auto base = base::parse_url(text);
    if (!base) return std::move(base).take_error();
    return base->text();
  }

  Result<std::string> parsed_;
};

Result<std::string> source_of(const manifest::FileEntry& entry, const std::string& key, const BaseUrl& base_url) {
  if (!base::is_blank(entry.url)) return entry.url;
  return base_url.resolve(key);
}

// The names the cache folder held when the call began, looked up instead of
// the folder while nothing else writes there (the operation guard keeps a
// second install out): a name it lacks is not there until this call makes
// it. Empty when the folder could not be listed: every name is then looked at.
class CacheNames {
 public:
  explicit CacheNames(const fs::path& cache_dir) {
    auto names = platform::folder_entry_names(cache_dir);
    if (!names) return;
    listed_ = true;
    names_.reserve(names->size());
    for (auto& name : *names) names_.insert(std::move(name));
  }

  // False only when the name is known to be missing.
  bool may_hold(const fs::path& path) const { return !listed_ || names_.contains(path.filename().native()); }

 private:
  bool listed_ = false;
  std::unordered_set<std::string> names_;
};

enum class CacheEntry { Absent, Stale, Right };

CacheEntry cache_entry_state(const Fetch& fetch, const CacheNames& names) {
  if (!names.may_hold(fetch.cache_entry)) return CacheEntry::Absent;
  auto opened = platform::open_if_regular_file(fetch.cache_entry);
  if (opened && opened->kind == platform::PathKind::Nothing) return CacheEntry::Absent;
  if (!opened || opened->kind != platform::PathKind::RegularFile) return CacheEntry::Stale;
  auto digest = state::sha256_open_file_hex(opened->file);
  return digest && state::same_digest(*digest, fetch.entry->sha256) ? CacheEntry::Right : CacheEntry::Stale;
}

// A fetch's failure with the log line that goes before it, if any: work done
// ahead of its turn leaves both for the turn, so the log keeps list order.
struct FetchFailure {
  std::string message;
  std::string log_line;
};

Status report(FetchFailure failure) {
  if (!failure.log_line.empty()) state::append_log(failure.log_line);
  return fail(std::move(failure.message));
}

// The checked partial file becomes the cache entry; a mismatch is never retried.
std::optional<FetchFailure> store_checked_partial(const Fetch& fetch, const Result<std::string>& digest) {
  if (!digest) return FetchFailure{digest.error(), {}};
  if (!state::same_digest(*digest, fetch.entry->sha256)) {
    discard_partial(fetch.partial);
    return FetchFailure{fmt::format("Файл клиента не прошёл проверку: {} (ожидали {}, получили {})", fetch.key,
                                    fetch.entry->sha256, *digest),
                        fmt::format("manifest_file_sha_error path={} expected={} actual={} source={}", fetch.key,
                                    fetch.entry->sha256, *digest, fetch.source)};
  }
  if (auto renamed = platform::rename_replacing(fetch.partial, fetch.cache_entry); !renamed) {
    return FetchFailure{fmt::format("Не удалось сохранить кэш для {}: {}", fetch.key, renamed.error()), {}};
  }
  return std::nullopt;
}

// The partial file's digest, taken from the bytes on their way into it.
Result<std::string> copy_local_source(const Fetch& fetch, const fs::path& local) {
  state::Sha256 digest;
  auto copied = platform::copy_file_into(local, fetch.partial, [&](std::string_view chunk) { digest.update(chunk); });
  if (!copied) {
    return fail(
        fmt::format("Не удалось скопировать локальный файл {} для {}: {}", local.string(), fetch.key, copied.error()));
  }
  return digest.hex();
}

// What an entry's first steps found, ahead of its turn.
struct Prepared {
  enum class Next { Counted, Download, Failed };
  Next next = Next::Failed;
  std::unique_ptr<Fetch> fetch;
  bool stale_cache_entry = false;  // for a download: deleted when its turn comes
  FetchFailure failure;
};

// The steps of a fetch that need no network: the key and names, the reuse of
// a cache entry that still hashes right, the source, and a local source's
// copy, check and rename into the cache. Runs on several threads at once,
// ahead of the entries' turns: a download is only prepared, and nothing but
// a local copy writes.
Prepared prepare_fetch(const fs::path& cache_dir, const CacheNames& names, const BaseUrl& base_url,
                       const manifest::FileEntry& entry, const Result<std::string>& key) {
  Prepared prepared;
  if (!key) {
    prepared.failure.message = key.error();
    return prepared;
  }
  auto fetch = std::make_unique<Fetch>();
  fetch->entry = &entry;
  fetch->key = *key;
  std::string name = update_cache_name(entry.sha256, fetch->key);
  fetch->cache_entry = cache_dir / name;
  fetch->partial = partial_path_for(fetch->cache_entry);
  const CacheEntry cached = cache_entry_state(*fetch, names);
  if (cached == CacheEntry::Right) {
    prepared.next = Prepared::Next::Counted;
    return prepared;
  }
  auto source = source_of(entry, fetch->key, base_url);
  if (!source) {
    prepared.failure.message = source.error();
    return prepared;
  }
  fetch->source = std::move(*source);
  auto local = state::local_source_path(fetch->source);
  if (!local) {
    prepared.next = Prepared::Next::Download;
    prepared.stale_cache_entry = cached == CacheEntry::Stale;
    prepared.fetch = std::move(fetch);
    return prepared;
  }
  // Nothing to delete where the check found nothing. A download's partial
  // file is kept for its attempts to resume; a copy replaces it.
  if (cached == CacheEntry::Stale) platform::remove_leftover(fetch->cache_entry);
  if (names.may_hold(fetch->partial) || names.may_hold(resume_record_path(fetch->partial))) {
    discard_partial(fetch->partial);
  }
  if (auto failed = store_checked_partial(*fetch, copy_local_source(*fetch, *local))) {
    prepared.failure = std::move(*failed);
    return prepared;
  }
  prepared.next = Prepared::Next::Counted;
  return prepared;
}

class MissingFileFetcher {
 public:
  MissingFileFetcher(state::EventSink& events, const fs::path& cache_dir, const manifest::FileManifest& file_manifest,
                     const std::vector<manifest::FileEntry>& entries, const FileKeys& keys,
                     const platform::HttpLimits& limits)
      : events_(events),
        cache_dir_(cache_dir),
        base_url_(file_manifest.base_url),
        entries_(entries),
        keys_(keys),
        multi_(limits) {}

  // Every entry's first steps run ahead on several threads; their outcomes
  // are taken in list order, and each download among them is started in turn
  // once fewer than four are in progress.
  Status run() {
    auto prepared = base::map_in_order<Prepared>(
        entries_.size(),
        [&](std::size_t i) { return prepare_fetch(cache_dir_, cache_names_, base_url_, entries_[i], keys_.keys[i]); },
        [&](std::size_t, Prepared&& ready) { return take(std::move(ready)); }, keys_.shared ? 1 : kReadyingThreads);
    if (!prepared) return prepared;
    while (!in_progress_.empty()) {
      if (auto turned = turn(); !turned) return turned;
    }
    return success();
  }

 private:
  Status take(Prepared&& ready) {
    switch (ready.next) {
      case Prepared::Next::Failed: return report(std::move(ready.failure));
      case Prepared::Next::Counted: return count_finished();
      case Prepared::Next::Download: break;
    }
    while (in_progress_.size() >= kMaxFetchesInProgress) {
      if (auto turned = turn(); !turned) return turned;
    }
    if (ready.stale_cache_entry) platform::remove_leftover(ready.fetch->cache_entry);
    in_progress_.push_back(std::move(ready.fetch));
    return start_attempt(*in_progress_.back());
  }

  // One turn of the transfers: attempts whose pause is over start again, the
  // network is waited on, finished transfers are handled.
  Status turn() {
    if (auto resumed = resume_due_attempts(); !resumed) return resumed;
    for (auto& finished : multi_.run(time_to_wait())) {
      if (auto handled = finish_transfer(finished); !handled) return handled;
    }
    return report_bytes();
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
    if (auto failed = store_checked_partial(fetch, state::sha256_file_hex(fetch.partial))) {
      return report(std::move(*failed));
    }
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
  const BaseUrl base_url_;
  const CacheNames cache_names_{cache_dir_};
  const std::vector<manifest::FileEntry>& entries_;
  const FileKeys& keys_;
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
  const FileKeys keys = file_keys_of(entries);
  {
    // The first half ends, and its transfers with it, before anything is applied.
    MissingFileFetcher fetcher(events, cache_dir, file_manifest, entries, keys, options.limits);
    if (auto fetched = fetcher.run(); !fetched) return fetched;
  }
  return apply_cached_files(events, cache_dir, install_dir, entries, keys, options.moves);
}

}  // namespace qw::install
