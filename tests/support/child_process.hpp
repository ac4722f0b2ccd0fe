// Running a program of the build as a real child process with a given input.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace qw::testing {

// Runs the program with the text as its standard input and waits for it.
Result<platform::CapturedRun> run_with_input(const std::string& program, const std::vector<std::string>& arguments,
                                             const std::string& input);

// The lines of a text, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace qw::testing
