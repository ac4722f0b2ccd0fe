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
#include <string>
#include <string_view>

#include "shell/commands.hpp"

namespace qw::shell {

// The context's event sink is replaced by the driver's own, which writes the event lines.
void run_headless_driver(LauncherContext context, std::istream& input, std::ostream& output);

// {"event":"<name>","payload":<payload>}
std::string event_line(std::string_view event, std::string_view payload_json);

}  // namespace qw::shell
