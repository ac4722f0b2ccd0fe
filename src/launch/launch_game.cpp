/*
 * Runs one game launch as a chain of steps, each returning on the first failure with that step's
 * message. It loads the install record, picks the folder and finds the entry file, and scans the
 * files only when the record holds digests. A damaged client is logged, reported and refused
 * before any session is requested. Otherwise a session is requested and the command line is built
 * from its template. The game then starts in its own process group and is recorded for ending on
 * window close.
 */
#include "launch/launch_game.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/text.hpp"
#include "launch/game_processes.hpp"
#include "launch/launch_arguments.hpp"
#include "launch/launch_session.hpp"
#include "launch/security_event.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"
#include "state/device_identity.hpp"
#include "state/launcher_log.hpp"

namespace qw::launch {
namespace {

Result<std::string> find_entry(const std::filesystem::path& folder, const state::InstalledState& record,
                               const ClientChecks& checks) {
  // A recorded entry point that names a regular file inside the folder is used as is; only
  // otherwise is resolve_entry asked.
  if (platform::is_regular_file(platform::join_inside(folder, record.entry_point))) return record.entry_point;
  return checks.resolve_entry(folder, record);
}

std::string damaged_client_text(const ClientFileCounts& counts) {
  return fmt::format("Клиент повреждён: отсутствует файлов {}, изменено файлов {}. Нажмите \"Исправить клиент\".",
                     counts.missing, counts.modified);
}

// The problem text when the installed files do not match their digests.
std::optional<std::string> integrity_problem(const state::InstalledState& record, const std::filesystem::path& folder,
                                             const ClientChecks& checks) {
  auto counts = checks.scan(record, folder);
  // A failed scan also counts as a problem: its error text is what gets logged, reported and
  // returned.
  if (!counts) return counts.error();
  if (counts->missing == 0 && counts->modified == 0) return std::nullopt;
  return damaged_client_text(*counts);
}

std::vector<std::string> command_line(const state::InstalledState& record, const LaunchSessionResponse& session,
                                      const std::string& folder_text) {
  // The session's template wins whenever it has any element; an empty one falls back to the
  // record's launch_args.
  const auto& launch_template = session.launch_args.empty() ? record.launch_args : session.launch_args;
  // The lambda asks device_id_hash afresh on each call.
  LaunchArgumentInputs inputs{folder_text, session.token, [] { return state::device_id_hash(); }};
  std::vector<std::string> arguments;
  arguments.reserve(launch_template.size());
  for (const auto& element : launch_template) arguments.push_back(expand_launch_argument(element, inputs));
  return arguments;
}

Result<platform::TrackedProcess> start_game(const std::filesystem::path& entry_path,
                                            const std::filesystem::path& folder,
                                            const std::vector<std::string>& arguments) {
  // Absolute, so the start neither searches PATH nor resolves against the new working folder.
  std::error_code error;
  // A failing absolute() ends the launch with the system error's text, before anything is started.
  std::filesystem::path program = std::filesystem::absolute(entry_path, error);
  if (error) return fail(platform::system_error_text(error.value()));
  // A download brings no execute bits; a refused start must leave the mode as it was.
  return platform::start_tracked(program.string(), arguments,
                                 {.working_folder = folder, .own_process_group = true, .make_runnable = true});
}

}  // namespace

Status launch_game(std::string_view install_dir_argument, const LaunchOptions& options) {
  auto loaded = state::load_installed_state();
  if (!loaded) return std::move(loaded).take_error();
  // loaded can succeed with no record, which means nothing was installed yet.
  if (!*loaded) return fail(std::string(kNotInstalledText));
  const state::InstalledState& record = **loaded;

  std::string folder_text =
      base::is_blank(install_dir_argument) ? record.install_dir : std::string(install_dir_argument);
  std::filesystem::path folder(folder_text);

  auto entry = find_entry(folder, record, options.checks);
  if (!entry) return std::move(entry).take_error();
  std::filesystem::path entry_path = platform::join_inside(folder, *entry);
  // Checked without following links, so a dangling link still counts as present here.
  if (!platform::something_exists_at_no_follow(entry_path)) {
    return fail(std::string(kEntryFileMissingPrefix) + entry_path.string());
  }
  state::append_log(fmt::format("launch_game_start version={} install_dir={} entry={}", record.version, folder_text,
                                entry_path.string()));

  // A damaged client never asks for a token.
  if (!record.file_hashes.empty()) {
    if (auto problem = integrity_problem(record, folder, options.checks)) {
      state::append_log(fmt::format("launch_game_integrity_error err={}", *problem));
      report_security_event(record, kIntegrityFailedEvent, *problem, options.limits);
      return fail(std::move(*problem));
    }
  }

  auto session = request_launch_session(record, folder_text, options.limits);
  if (!session) return std::move(session).take_error();

  auto game = start_game(entry_path, folder, command_line(record, *session, folder_text));
  if (!game) return std::move(game).take_error();
  auto pid = static_cast<std::uint32_t>(game->pid());
  state::append_log(fmt::format("launch_game_started pid={}", pid));
  state::append_log(fmt::format("game_process_started pid={}", pid));
  // Recorded only after a successful start, so a window close ends only games that really started.
  record_launched_game(*game);
  return success();
}

}  // namespace qw::launch
