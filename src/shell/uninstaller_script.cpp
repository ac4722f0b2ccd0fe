/*
 * Builds the text of the two removal scripts from a GameRemoval. The PowerShell form is nine
 * statements joined into one line. The sh form is a multi-line script filled in by fmt::format.
 * Both log a start line, wait for the uninstaller process, then try to remove the folder a fixed
 * number of times with a pause between tries, exiting 0 as soon as it is gone. Paths are quoted by
 * platform helpers before they are inserted. The sh helper functions for the process check and the
 * mount check are defined before their first use.
 */
#include "shell/uninstaller_script.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "platform/hidden_script.hpp"

namespace qw::shell {

std::string powershell_uninstall_script(const GameRemoval& removal) {
  // The wait is capped at 20 seconds and removal is tried 30 times, one second apart; these fixed
  // numbers equal GameRemovalTiming's defaults but do not read it.
  const std::array<std::string, 9> statements = {
      "$ErrorActionPreference='Continue'",
      fmt::format("$target='{}'", platform::powershell_quoted_path_text(removal.game_folder)),
      fmt::format("$pidToWait={}", removal.uninstaller_pid),
      fmt::format("$log='{}'", platform::powershell_quoted_path_text(removal.log_file)),
      "function Write-UninstallLog([string]$m) { Add-Content -LiteralPath $log -Encoding UTF8 -Value ((Get-Date "
      "-Format s) + ' ' + $m) }",
      "Write-UninstallLog ('start target=' + $target + ' pid=' + $pidToWait)",
      "try { Wait-Process -Id $pidToWait -Timeout 20 -ErrorAction SilentlyContinue } catch { Write-UninstallLog "
      "('wait error ' + $_.Exception.Message) }",
      "for ($i=1; $i -le 30; $i++) {try {if (Test-Path -LiteralPath $target) { Remove-Item -LiteralPath $target "
      "-Recurse -Force -ErrorAction Stop };if (-not (Test-Path -LiteralPath $target)) { Write-UninstallLog ('done "
      "attempt=' + $i); exit 0 };} catch {Write-UninstallLog ('attempt=' + $i + ' error=' + "
      "$_.Exception.Message);};Start-Sleep -Seconds 1;}",
      "Write-UninstallLog 'failed after retries'",
  };
  std::string script;
  for (const auto& statement : statements) {
    // No separator goes before the first statement, so the result neither starts nor ends with
    // ';'.
    if (!script.empty()) script += ';';
    script += statement;
  }
  return script;
}

std::string sh_uninstall_script(const GameRemoval& removal, const GameRemovalTiming& timing) {
  // The sh wait polls every 0.1 s, so the count is the wait in tenths: 20000 ms gives 200 polls,
  // and a wait under 100 ms gives 0, so there is no wait at all.
  auto polls = timing.uninstaller_wait.count() / 100;
  // Doubled braces are fmt escapes for the shell function's literal braces. The remaining {} are
  // filled in order by the arguments below. A target that is already gone skips rm and counts as
  // done.
  return fmt::format(
      // Nothing of the uninstaller's standard streams is kept: whoever started
      // it may read them to their end.
      "exec </dev/null >/dev/null 2>&1\n"
      "target={}\n"
      "pid_to_wait={}\n"
      "log={}\n"
      "write_uninstall_log() {{ printf '%s %s\\n' \"$(date +%Y-%m-%dT%H:%M:%S)\" \"$1\" >>\"$log\"; }}\n"
      "write_uninstall_log \"start target=$target pid=$pid_to_wait\"\n"
      "{}\n"
      "{}\n"
      "polls=0\n"
      "while uninstaller_running \"$pid_to_wait\" && [ \"$polls\" -lt {} ]; do\n"
      "  sleep 0.1\n"
      "  polls=$((polls + 1))\n"
      "done\n"
      "attempt=1\n"
      "while [ \"$attempt\" -le {} ]; do\n"
      "  removed=yes\n"
      // Looked at again before every attempt: a mount made while the
      // uninstaller ended must not be crossed either.
      "  crossed=$(same_device_mount_inside)\n"
      "  if [ -n \"$crossed\" ]; then\n"
      "    removed=no\n"
      "    write_uninstall_log \"attempt=$attempt error=a folder of this disk is mounted inside, nothing is removed: "
      "$crossed\"\n"
      // rm -r removes a symbolic link inside the folder, never what it points
      // to, and --one-file-system leaves every other file system mounted inside.
      "  elif [ -e \"$target\" ] && ! error=$(rm -rf --one-file-system -- \"$target\" 2>&1); then\n"
      "    removed=no\n"
      "    write_uninstall_log \"attempt=$attempt error=$(printf '%s\\n' \"$error\" | head -n 1)\"\n"
      "  fi\n"
      "  if [ \"$removed\" = yes ] && [ ! -e \"$target\" ]; then\n"
      "    write_uninstall_log \"done attempt=$attempt\"\n"
      "    exit 0\n"
      "  fi\n"
      "  sleep {}\n"
      "  attempt=$((attempt + 1))\n"
      "done\n"
      "write_uninstall_log 'failed after retries'\n",
      platform::sh_single_quoted(removal.game_folder.native()), removal.uninstaller_pid,
      platform::sh_single_quoted(removal.log_file.native()),
      platform::sh_process_running_function("uninstaller_running"),
      platform::sh_same_device_mount_inside_function("same_device_mount_inside", removal.game_folder), polls,
      timing.attempts, platform::sh_sleep_seconds(timing.attempt_pause));
}

}  // namespace qw::shell
