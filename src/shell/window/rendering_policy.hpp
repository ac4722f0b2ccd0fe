// How the web view renders the page: WebKit's hardware-acceleration policy,
// chosen once when the view is made. Main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

namespace qw::shell::window {

// The variable that overrides the built-in choice: "on" (composite through GL
// always), "off" (never). Letter case does not count; an empty value counts as
// not set; any other value is ignored with a line on standard error.
inline constexpr const char* kCompositingVariable = "QW_WEB_COMPOSITING";

// The page is flat panels, shadows and gradients with one progress bar: WebKit
// paints it without compositing in a fraction of the time its first composited
// frame takes through software GL on a machine without a GPU renderer, and with
// far less memory; a GPU gains nothing worth a probe on such a page.
inline constexpr WebKitHardwareAccelerationPolicy kDefaultAcceleration = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;

// The policy a value of kCompositingVariable names, or nullopt for any other text.
std::optional<WebKitHardwareAccelerationPolicy> acceleration_named(std::string_view value);

// The variable's policy when it names one, else kDefaultAcceleration.
WebKitHardwareAccelerationPolicy chosen_acceleration();

// Sets chosen_acceleration() on the view's settings.
void apply_rendering_policy(WebKitSettings* settings);

}  // namespace qw::shell::window
