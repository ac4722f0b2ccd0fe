// The headless driver: the command dispatcher without any window, for tests
// and developers.
//
// Input: one JSON request per line, {"id":<any>,"cmd":"<name>","args":{...}}.
// Output: one line per request, {"id":<id>,"ok":<answer>} or
// {"id":<id>,"error":"<message>"}, in the order the answers are ready, and each
// event as {"event":"<name>","payload":<payload>}. The reading thread plays
// the shell's main thread; long commands answer from the worker pool. Returns
// once the input has ended and every request has been answered; a command's
// exit request ends the process with its code once every answer is out.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "shell/commands.hpp"

namespace qw::shell {

// The context's event sink and exit request are replaced by the driver's own.
void run_headless_driver(LauncherContext context, std::istream& input, std::ostream& output);

// {"event":"<name>","payload":<payload>}
std::string event_line(std::string_view event, std::string_view payload_json);

}  // namespace qw::shell
