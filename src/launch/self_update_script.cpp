/*
 * Renders the self-update hand-over as script text. kSteps fixes the order, and
 * powershell_statement and sh_statement each render one step. The two public functions join the
 * rendered steps, with ';' for PowerShell and newlines for sh. The order matters: the variables
 * are named before use, the pause and the wait come before the replacement, and the new program
 * starts last.
 */
#include "launch/self_update_script.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "platform/hidden_script.hpp"

namespace qw::launch {
namespace {

enum class Step {
  StopAtFirstError,
  NameSource,
  NameTarget,
  NameLauncherProcess,
  FirstPause,
  WaitForLauncherEnd,
  ReplaceProgram,
  StartProgram,
};

// The order of this list is the order of the script. A new Step needs an entry here and a case in
// both switches.
constexpr std::array kSteps = {
    Step::StopAtFirstError, Step::NameSource,         Step::NameTarget,     Step::NameLauncherProcess,
    Step::FirstPause,       Step::WaitForLauncherEnd, Step::ReplaceProgram, Step::StartProgram,
};

std::string powershell_statement(Step step, const HandOver& hand_over) {
  switch (step) {
    case Step::StopAtFirstError: return "$ErrorActionPreference='Stop'";
    case Step::NameSource: return fmt::format("$source='{}'", platform::powershell_quoted_path_text(hand_over.source));
    case Step::NameTarget: return fmt::format("$target='{}'", platform::powershell_quoted_path_text(hand_over.target));
    case Step::NameLauncherProcess: return fmt::format("$pidToWait={}", hand_over.launcher_pid);
    // The PowerShell text uses fixed values of 700 ms and 30 s, not HandOverTiming.
    case Step::FirstPause: return "Start-Sleep -Milliseconds 700";
    case Step::WaitForLauncherEnd:
      return "try { Wait-Process -Id $pidToWait -Timeout 30 -ErrorAction SilentlyContinue } catch { }";
    case Step::ReplaceProgram: return "Copy-Item -LiteralPath $source -Destination $target -Force";
    case Step::StartProgram: return "Start-Process -FilePath $target";
  }
  return {};
}

// On Windows a copy onto a running program fails; a rename here would not,
// so a launcher that outlives the wait is the failing step instead.
std::string sh_wait_for_launcher(const HandOverTiming& timing) {
  // One poll is 0.1 s: the default 30000 ms gives 300 polls, and a wait under 100 ms gives 0, so a
  // launcher still running fails the script at once.
  auto polls = timing.launcher_wait.count() / 100;
  return fmt::format(
      "{}\n"
      "polls=0\n"
      "while launcher_running \"$pid_to_wait\"; do\n"
      "  if [ \"$polls\" -ge {} ]; then exit 1; fi\n"
      "  sleep 0.1\n"
      "  polls=$((polls + 1))\n"
      "done",
      platform::sh_process_running_function("launcher_running"), polls);
}

std::string sh_statement(Step step, const HandOver& hand_over, const HandOverTiming& timing) {
  switch (step) {
    case Step::StopAtFirstError:
      // The launcher's standard streams may be pipes that its caller reads to
      // their end (the headless driver's answers): the script keeps none of them.
      return "set -e\nexec </dev/null >/dev/null 2>&1";
    // Single quoting keeps spaces and other shell characters in the paths literal.
    case Step::NameSource: return "source=" + platform::sh_single_quoted(hand_over.source.native());
    case Step::NameTarget: return "target=" + platform::sh_single_quoted(hand_over.target.native());
    case Step::NameLauncherProcess: return fmt::format("pid_to_wait={}", hand_over.launcher_pid);
    // first_pause is turned into sh seconds text, 700 ms by default.
    case Step::FirstPause: return "sleep " + platform::sh_sleep_seconds(timing.first_pause);
    case Step::WaitForLauncherEnd: return sh_wait_for_launcher(timing);
    case Step::ReplaceProgram:
      // The copy is staged beside the target under a name holding the script's own pid ($$). A
      // failed copy, chmod or rename removes the staged file and exits, leaving the old program as
      // it was.
      return "staged=\"$target.update-$$\"\n"
             "if ! { cp -f -- \"$source\" \"$staged\" && chmod +x -- \"$staged\" && mv -f -- \"$staged\" \"$target\"; "
             "}; then\n"
             "  rm -f -- \"$staged\"\n"
             "  exit 1\n"
             "fi";
    // setsid puts the new program in its own session, and the trailing & lets the script end
    // without waiting.
    case Step::StartProgram: return "setsid \"$target\" &";
  }
  return {};
}

}  // namespace

std::string powershell_hand_over_script(const HandOver& hand_over) {
  std::string script;
  for (Step step : kSteps) {
    // A separator goes before every statement but the first: eight statements, seven ';'.
    if (!script.empty()) script += ';';
    script += powershell_statement(step, hand_over);
  }
  return script;
}

std::string sh_hand_over_script(const HandOver& hand_over, const HandOverTiming& timing) {
  std::string script;
  // Every statement gets a trailing newline, the last too; multi-line statements carry their own
  // inner newlines.
  for (Step step : kSteps) script += sh_statement(step, hand_over, timing) + '\n';
  return script;
}

}  // namespace qw::launch
