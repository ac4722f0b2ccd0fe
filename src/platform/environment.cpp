/*
 * Reads environment variables into owned strings, and names the build's processor from the
 * compiler's target macros, falling back to "unknown".
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace qw::platform {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied, so the result no longer depends on the environment's own storage.
  return std::string(value);
}

std::string_view architecture_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#else
  return "unknown";
#endif
}

}  // namespace qw::platform
