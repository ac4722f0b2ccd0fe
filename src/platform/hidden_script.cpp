/*
 * Builds script text for shells and starts it detached. The PowerShell helpers encode a script and
 * quote paths for the Windows runner. The sh helpers quote words, format sleep times and define
 * shell functions, which a caller joins into one script. run_hidden_script then hands that script
 * to /bin/sh -c in a new session and does not wait for it.
 */
#include "platform/hidden_script.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "base/base64.hpp"
#include "base/unicode.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"

namespace qw::platform {

std::string powershell_encoded_command(std::string_view script) {
  std::u16string units = base::utf16_from_utf8_lossy(script);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    // Low byte first: the unit 0x0041 becomes the bytes 0x41, 0x00.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return base::base64_encode(bytes);
}

CommandLine powershell_hidden_command_line(std::string_view script) {
  return {"powershell.exe",
          {"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-EncodedCommand",
           powershell_encoded_command(script)}};
}

std::string powershell_quoted_path_text(const std::filesystem::path& path) {
  static constexpr std::string_view kSingleQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  std::string text = base::utf8_lossy(path.native());
  std::string quoted;
  quoted.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool doubled = false;
    for (std::string_view quote : kSingleQuotes) {
      // compare clips the length at the end of the text, so a short tail never matches a longer
      // quote. A multi-byte quote is matched and doubled as a whole, never split.
      if (text.compare(i, quote.size(), quote) == 0) {
        quoted.append(quote).append(quote);
        i += quote.size();
        doubled = true;
        break;
      }
    }
    if (!doubled) quoted.push_back(text[i++]);
  }
  return quoted;
}

std::string sh_single_quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quote, writes an escaped quote and reopens it: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

std::string sh_sleep_seconds(std::chrono::milliseconds duration) {
  // A negative duration clamps to zero; 700 ms gives "0.700" and 1500 ms gives "1.500".
  auto ms = duration.count() < 0 ? 0 : duration.count();
  return fmt::format("{}.{:03}", ms / 1000, ms % 1000);
}

std::string sh_process_running_function(std::string_view name) {
  return fmt::format(
      "{}() {{ kill -0 \"$1\" 2>/dev/null && ! grep -q '^State:[[:space:]]*Z' \"/proc/$1/status\" 2>/dev/null; }}",
      name);
}

std::string sh_same_device_mount_inside_function(std::string_view name, const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
  // A folder that cannot be resolved is used as given.
  if (error) resolved = folder;
  // Fields 3 and 5 of a mount line: the file system's device and the mount
  // point. The folder's device is that of the longest mount point holding it.
  return fmt::format(
      "{}() {{ qw_folder={} awk 'BEGIN {{ t = ENVIRON[\"qw_folder\"]; best = -1 }} "
      "($5 == \"/\" || $5 == t || index(t, $5 \"/\") == 1) && length($5) >= best {{ best = length($5); device = $3 }} "
      "index($5, t \"/\") == 1 {{ inside[$5] = $3 }} "
      "END {{ for (m in inside) if (inside[m] == device) {{ print m; exit }} }}' /proc/self/mountinfo; }}",
      name, sh_single_quoted(mount_list_text(resolved)));
}

Status run_hidden_script_with(const std::string& shell, std::string_view script) {
  DetachedOptions options;
  options.new_session = true;
  auto started = start_detached(shell, {"-c", std::string(script)}, options);
  // Only the start is checked; the script's exit status is never collected.
  if (!started) return std::move(started).take_error();
  return success();
}

Status run_hidden_script(std::string_view script) { return run_hidden_script_with("/bin/sh", script); }

}  // namespace qw::platform
