// The "launcher-progress" event through which long operations report to the page.
//
// Events leave the core through an EventSink: the shell implements it for
// the page, tests record what arrives. emit_progress is called from worker
// threads, so a sink must accept events from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qw::state {

inline constexpr std::string_view kProgressEvent = "launcher-progress";

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Hands one event with its JSON payload text to every web view; the
  // shell's error text when it cannot.
  virtual Status emit(std::string_view event, std::string_view payload_json) = 0;
};

enum class ProgressPhase { Prepare, Verify, Download, Extract, Install, Done, LauncherUpdate };

// "prepare", "verify", "download", "extract", "install", "done", "launcher-update"
std::string_view phase_word(ProgressPhase phase);

// {"phase":...,"percent":...,"message":...}, compact, keys in that order.
std::string progress_payload_text(ProgressPhase phase, std::uint8_t percent, std::string_view message);

// Sends one progress event. A failure is the sink's text; the caller's step
// fails with it.
Status emit_progress(EventSink& sink, ProgressPhase phase, std::uint8_t percent, std::string_view message);

}  // namespace qw::state
