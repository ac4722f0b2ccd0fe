// The headless driver: the command dispatcher without any window, for tests
// and developers.
//
// Input: one JSON request per line, {"id":<any>,"cmd":"<name>","args":{...}}.
// Output: one line per request, {"id":<id>,"ok":<answer>} or
// {"id":<id>,"error":"<message>"}, in the order the answers are ready, and each
// event as {"event":"<name>","payload":<payload>}. The reading thread plays
// the shell's main thread; long commands answer from the worker pool. Returns
// once the input has ended and every request has been answered.
#pragma once

#include <istream>
#include <ostream>

#include "shell/commands.hpp"

namespace qw::shell {

void run_headless_driver(const LauncherContext& context, std::istream& input, std::ostream& output);

}  // namespace qw::shell
