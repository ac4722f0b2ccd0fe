#include "install/cached_download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/text.hpp"
#include "install/partial_download.hpp"
#include "platform/files.hpp"
#include "state/data_folder.hpp"
#include "state/launcher_log.hpp"
#include "state/progress.hpp"
#include "state/safe_paths.hpp"
#include "state/sha256.hpp"

namespace qw::install {
namespace fs = std::filesystem;
using state::ProgressPhase;

namespace {

// The callers fill names from manifest and record texts and from a URL; such
// a text must not move the download or its rename out of the cache folder.
bool names_a_file_in_the_folder(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\") == std::string_view::npos && !base::holds_nul(name);
}

// 10..68 while a body of known length arrives.
std::uint8_t download_percent(std::uint64_t received, std::uint64_t total) {
  if (received >= total) return 68;
  auto share = static_cast<unsigned __int128>(received) * 58 / total;
  return static_cast<std::uint8_t>(10 + std::min<std::uint64_t>(58, static_cast<std::uint64_t>(share)));
}

// The reused cached file when its digest still matches, else nothing (a stale one deleted).
Result<std::optional<fs::path>> reuse_cached(state::EventSink& sink, const fs::path& target,
                                             std::string_view expected_sha256, std::string_view label) {
  if (auto sent =
          state::emit_progress(sink, ProgressPhase::Verify, 8, fmt::format("Проверяем уже скачанный {}", label));
      !sent) {
    return std::move(sent).take_error();
  }
  auto digest = state::sha256_file_hex(target);
  if (digest && state::same_digest(*digest, expected_sha256)) {
    state::append_log(fmt::format("cached_download_hit label={} path={}", label, target.string()));
    if (auto sent =
            state::emit_progress(sink, ProgressPhase::Download, 70, fmt::format("Используем уже скачанный {}", label));
        !sent) {
      return std::move(sent).take_error();
    }
    return std::optional<fs::path>(target);
  }
  state::append_log(fmt::format("cached_download_stale label={} path={}", label, target.string()));
  platform::remove_leftover(target);
  return std::optional<fs::path>();
}

Status copy_local_source(state::EventSink& sink, const fs::path& local, const fs::path& partial) {
  if (auto copied = copy_into_partial(local, partial); !copied) return copied;
  return state::emit_progress(sink, ProgressPhase::Download, 70, "Локальный пакет скопирован");
}

// The body streamed into the partial file, after what an earlier call left
// of it when that can be resumed. A new partial file is created only once the
// status passed the check, so a refused request leaves none.
Status fetch_into(state::EventSink& sink, PartialDownload& download) {
  platform::HttpClient client(cached_download_limits());
  PartialTransferHooks hooks;
  hooks.check_whole_body = [](const platform::HttpStreamStart& start) {
    return platform::check_status(start.status, start.url);
  };
  hooks.after_chunk = [&](const PartialDownload& progress) -> Status {
    const std::uint64_t total = progress.complete_length().value_or(0);
    if (total == 0) return success();
    return state::emit_progress(sink, ProgressPhase::Download, download_percent(progress.received(), total),
                                "Скачиваем клиент");
  };
  return transfer_into_partial(client, download, hooks);
}

}  // namespace

platform::HttpLimits cached_download_limits() { return platform::stall_guarded_limits(); }

Result<fs::path> cached_download(state::EventSink& sink, const fs::path& cache_dir, const PackageDownload& download) {
  const std::string& target_name = download.cache_name;
  const std::string& expected_sha256 = download.expected_sha256;
  const std::string& label = download.label;
  if (!names_a_file_in_the_folder(target_name)) {
    return fail(std::string(kBadCacheNamePrefix) + target_name);
  }
  fs::path target = cache_dir / target_name;
  const fs::path partial = partial_path_for(target);

  // What an interrupted call left is kept only when it can be resumed.
  auto partial_file = PartialDownload::examine(partial, download.source);
  if (platform::something_exists_at_no_follow(target)) {
    auto reused = reuse_cached(sink, target, expected_sha256, label);
    if (!reused) return std::move(reused).take_error();
    if (*reused) {
      discard_partial(partial);
      return **reused;
    }
  }

  const std::string& source_text = download.source;
  state::append_log(
      fmt::format("cached_download_start label={} source={} target={}", label, source_text, target.string()));
  if (auto sent = state::emit_progress(sink, ProgressPhase::Download, 10, fmt::format("Скачиваем {}", label)); !sent) {
    return std::move(sent).take_error();
  }

  Status fetched = success();
  if (auto local = state::local_source_path(source_text)) {
    fetched = copy_local_source(sink, *local, partial);
  } else {
    fetched = fetch_into(sink, partial_file);
  }
  if (!fetched) return std::move(fetched).take_error();

  if (auto sent = state::emit_progress(sink, ProgressPhase::Verify, 72, "Проверяем SHA256"); !sent) {
    return std::move(sent).take_error();
  }
  auto digest = state::sha256_file_hex(partial);
  if (!digest) return std::move(digest).take_error();
  if (!state::same_digest(*digest, expected_sha256)) {
    // The bytes stay to be looked at; without their record the next call starts over.
    forget_resume(partial);
    state::append_log(fmt::format("cached_download_sha_error label={} expected={} actual={} source={}", label,
                                  expected_sha256, *digest, source_text));
    return fail(fmt::format("SHA256 не совпал. Ожидали {}, получили {}", expected_sha256, *digest));
  }

  if (auto renamed = platform::rename_replacing(partial, target); !renamed) return std::move(renamed).take_error();
  partial_file.placed();
  state::hide_path(target);
  state::append_log(fmt::format("cached_download_ok label={} path={}", label, target.string()));
  return target;
}

}  // namespace qw::install
