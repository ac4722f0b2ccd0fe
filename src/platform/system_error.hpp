// Texts the platform gives for its own failures; they reach the page unchanged.
#pragma once

#include <string>
#include <string_view>

namespace qw::platform {

// The C library's message for an errno value followed by the code:
// "No such file or directory (os error 2)".
std::string system_error_text(int error_number);

// The same for the current errno.
std::string last_system_error_text();

// A program that the search path does not find.
inline constexpr std::string_view kProgramNotFoundText = "program not found";

// A pipe, device or socket where a file is read or appended to.
inline constexpr std::string_view kNotRegularFileText = "not a regular file: a pipe, device or socket stands there";

// A file read as text that is not valid UTF-8.
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

}  // namespace qw::platform
