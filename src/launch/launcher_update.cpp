/*
 * Downloads a launcher build into the cache and starts it by one of two roads.
 * download_launcher_update takes the operation guard and validates the record. It then prepares
 * the hidden cache folder, names the file from the URL and downloads it with its SHA-256 checked.
 * After a progress event, choose_update_road looks at the file. start_installer runs it detached
 * and returns, while hand_over_to_new_build starts a hidden sh script that waits for this process
 * to end, then reports progress and asks the host to exit. Failures after validation are logged
 * with the version before they are returned.
 */
#include "launch/launcher_update.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "install/cached_download.hpp"
#include "install/operation_guard.hpp"
#include "manifest/validation.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/hidden_script.hpp"
#include "platform/process.hpp"
#include "platform/program_file.hpp"
#include "state/data_folder.hpp"
#include "state/launcher_log.hpp"
#include "state/progress.hpp"

namespace qw::launch {
namespace fs = std::filesystem;
namespace {

std::string fallback_file_name() { return fmt::format("QuenwickLauncherUpdate{}", platform::kProgramSuffix); }

// Rejecting separators and ".." keeps the name a single entry inside the cache folder; the cache
// folder's own per-file folder name is refused too.
bool usable_file_name(std::string_view segment) {
  return !base::is_blank(segment) && segment.find_first_of("/\\") == std::string_view::npos &&
         segment.find("..") == std::string_view::npos && segment != state::kFileCacheFolderName;
}

bool names_an_installer(const fs::path& file) {
  std::string name = file.filename().native();
  // A name that is not valid UTF-8 lowers to an empty string, so it never names an installer and
  // only the ELF test decides.
  std::string lower = base::is_valid_utf8(name) ? base::unicode_lower_case(name) : std::string();
  return lower.find("setup") != std::string::npos || lower.find("install") != std::string::npos;
}

// <data folder>/Cache, created and hidden; start line only on failure.
Result<fs::path> prepared_cache_folder() {
  auto cache = state::launcher_cache_dir();
  if (!cache) return cache;
  if (Status created = platform::create_folders(*cache); !created) return std::move(created).take_error();
  state::hide_path(*cache);
  return cache;
}

// Installer road: the file is started as it is, not waited for; the launcher goes on.
Status start_installer(const manifest::LauncherUpdate& update, const fs::path& cache_file) {
  // A failure to mark the file executable is carried as the start's error, so both failures share
  // one log line.
  Status runnable = platform::make_executable(cache_file);
  // Started with no arguments and not waited for; the launcher keeps running.
  auto started = runnable ? platform::start_detached(cache_file.string(), {})
                          : Result<platform::ProcessId>(std::move(runnable).take_error());
  if (!started) {
    state::append_log(
        fmt::format("download_launcher_update_open_error version={} err={}", update.version, started.error()));
    return std::move(started).take_error();
  }
  state::append_log(fmt::format("download_launcher_update_ok version={} path={}", update.version, cache_file.string()));
  return success();
}

Result<fs::path> program_to_replace(const LauncherUpdateHost& host) {
  // The host's path wins; otherwise the platform tells which program file to replace.
  if (host.program_file) return *host.program_file;
  return platform::replaceable_program_path();
}

// Self-replacement road: a script outlives the launcher and puts the new
// build in place; the launcher asks for its own end. A script already started
// when a later step fails is not stopped: it finds the launcher still running
// after its wait and replaces nothing.
Status hand_over_to_new_build(const manifest::LauncherUpdate& update, const fs::path& cache_file,
                              const LauncherUpdateHost& host) {
  // Logs each hand-over failure with the version and returns it as a failure.
  auto hand_over_failed = [&update](const std::string& text) {
    state::append_log(
        fmt::format("download_launcher_update_self_update_error version={} err={}", update.version, text));
    return fail(text);
  };
  auto program = program_to_replace(host);
  if (!program) return hand_over_failed(program.error());
  // The script waits for this process id to end before touching the target.
  HandOver hand_over{cache_file, *program, platform::current_process_id()};
  if (Status started = platform::run_hidden_script(sh_hand_over_script(hand_over, host.timing)); !started) {
    return hand_over_failed(started.error());
  }
  if (Status sent = state::emit_progress(*host.events, state::ProgressPhase::LauncherUpdate, 100,
                                         fmt::format("Лаунчер обновляется до {}", update.version));
      !sent) {
    return hand_over_failed(sent.error());
  }
  state::append_log(fmt::format("download_launcher_update_self_update_scheduled version={} payload={}", update.version,
                                cache_file.string()));
  // Exit is asked for only after the script has started and the progress event has gone out.
  host.request_exit();
  return success();
}

}  // namespace

Status download_launcher_update(const manifest::LauncherUpdate& update, const LauncherUpdateHost& host) {
  // Held to the answer; dropped on every way out.
  auto guard = install::OperationGuard::take();
  if (!guard) return fail(std::string(install::kOperationBusyText));
  // An invalid record fails before anything is logged or downloaded.
  if (Status valid = manifest::validate_launcher_update(update); !valid) return valid;
  state::append_log(
      fmt::format("download_launcher_update_start version={} url={}", update.version, update.download_url));

  auto cache = prepared_cache_folder();
  if (!cache) return std::move(cache).take_error();
  install::PackageDownload download{launcher_update_file_name(update.download_url),
                                    std::string(install::kLauncherUpdateLabel), update.download_url, update.sha256};
  auto downloaded = install::cached_download(*host.events, *cache, download);
  if (!downloaded) {
    state::append_log(
        fmt::format("download_launcher_update_error version={} err={}", update.version, downloaded.error()));
    return std::move(downloaded).take_error();
  }
  if (Status sent = state::emit_progress(*host.events, state::ProgressPhase::LauncherUpdate, 100,
                                         "Запускаем обновление лаунчера");
      !sent) {
    return sent;
  }
  // The road is chosen from the downloaded file itself, after its hash was checked.
  if (choose_update_road(*downloaded) == UpdateRoad::Installer) return start_installer(update, *downloaded);
  return hand_over_to_new_build(update, *downloaded, host);
}

std::string launcher_update_file_name(std::string_view download_url) {
  auto url = base::parse_url(download_url);
  if (!url) return fallback_file_name();
  std::string path = url->path();
  // An empty path, or one not starting with '/', has no hierarchical segment to take.
  if (path.empty() || path.front() != '/') return fallback_file_name();
  // rfind always finds a '/' here because the path starts with one.
  std::string segment = path.substr(path.rfind('/') + 1);
  return usable_file_name(segment) ? segment : fallback_file_name();
}

UpdateRoad choose_update_road(const fs::path& cache_file) {
  // Both tests must pass: an ELF file named "launcher-setup" still takes the installer road, as
  // does any file whose first bytes are not the ELF magic.
  if (!names_an_installer(cache_file) && platform::starts_with_elf_magic(cache_file)) {
    return UpdateRoad::SelfReplacement;
  }
  return UpdateRoad::Installer;
}

}  // namespace qw::launch
