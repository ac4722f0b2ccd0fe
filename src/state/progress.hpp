// The "launcher-progress" event through which long operations report to the
// page, sent through an EventSink (state/event_sink.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "state/event_sink.hpp"

namespace qw::state {

inline constexpr std::string_view kProgressEvent = "launcher-progress";

enum class ProgressPhase { Prepare, Verify, Download, Extract, Install, Done, LauncherUpdate };

// "prepare", "verify", "download", "extract", "install", "done", "launcher-update"
std::string_view phase_word(ProgressPhase phase);

// Sends one progress event. A failure is the sink's text; the caller's step
// fails with it.
Status emit_progress(EventSink& sink, ProgressPhase phase, std::uint8_t percent, std::string_view message);

}  // namespace qw::state
