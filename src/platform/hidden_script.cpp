#include "platform/hidden_script.hpp"

#include "platform/base64.hpp"
#include "platform/process.hpp"
#include "platform/unicode.hpp"

namespace qw::platform {

std::string powershell_encoded_command(std::string_view script) {
  std::u16string units = utf16_from_utf8_lossy(script);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return base64_encode(bytes);
}

CommandLine powershell_hidden_command_line(std::string_view script) {
  return {"powershell.exe",
          {"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-EncodedCommand",
           powershell_encoded_command(script)}};
}

Status run_hidden_script_with(const std::string& shell, std::string_view script) {
  // An argument is a C string: a NUL would run only the script's first part.
  if (script.find('\0') != std::string_view::npos) return fail("script contains a NUL character");
  DetachedOptions options;
  options.new_session = true;
  auto started = start_detached(shell, {"-c", std::string(script)}, options);
  if (!started) return started.take_error();
  return success();
}

Status run_hidden_script(std::string_view script) { return run_hidden_script_with("/bin/sh", script); }

}  // namespace qw::platform
