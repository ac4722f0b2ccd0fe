// Process environment and the names this build reports for its platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qw::platform {

// The variable's value, or nullopt when it is not set.
std::optional<std::string> environment_variable(const char* name);

// The platform word used in log lines, requests, the device hash and the package choice.
inline constexpr std::string_view kPlatformName = "linux";

// The build's processor architecture ("x86_64", "aarch64", ...).
std::string_view architecture_name();

// What a program file name ends with on this platform (".exe" on Windows).
inline constexpr std::string_view kProgramSuffix = "";

}  // namespace qw::platform
