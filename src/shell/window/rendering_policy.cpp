/*
 * Chooses WebKit's hardware-acceleration policy from kCompositingVariable and falls back to
 * kDefaultAcceleration, then writes the result into the view's settings. The environment is read
 * on every call to chosen_acceleration.
 */
#include "shell/window/rendering_policy.hpp"

#include <cstdio>
#include <string>

#include "base/ascii.hpp"
#include "platform/environment.hpp"

namespace qw::shell::window {

std::optional<WebKitHardwareAccelerationPolicy> acceleration_named(std::string_view value) {
  if (base::equal_ignoring_ascii_case(value, "on")) return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  if (base::equal_ignoring_ascii_case(value, "off")) return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  return std::nullopt;
}

WebKitHardwareAccelerationPolicy chosen_acceleration() {
  const std::optional<std::string> value = platform::environment_variable(kCompositingVariable);
  // An unset variable and an empty one both give the built-in default.
  if (!value || value->empty()) return kDefaultAcceleration;
  if (std::optional<WebKitHardwareAccelerationPolicy> named = acceleration_named(*value)) return *named;
  // Any other value, such as "yes", is reported once for this call and the default is used.
  std::fprintf(stderr, "%s: unknown value \"%s\" ignored (on or off)\n", kCompositingVariable, value->c_str());
  return kDefaultAcceleration;
}

void apply_rendering_policy(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, chosen_acceleration());
}

}  // namespace qw::shell::window
