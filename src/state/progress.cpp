/*
 * Turns a progress report into the "launcher-progress" event. The phase becomes its lower-case
 * word, and the report is packed into a compact JSON object with the keys phase, percent and
 * message. The text goes to the given sink, whose status is returned unchanged.
 */
#include "state/progress.hpp"

#include <nlohmann/json.hpp>

#include "json/json_reader.hpp"

namespace qw::state {

std::string_view phase_word(ProgressPhase phase) {
  switch (phase) {
    case ProgressPhase::Prepare: return "prepare";
    case ProgressPhase::Verify: return "verify";
    case ProgressPhase::Download: return "download";
    case ProgressPhase::Extract: return "extract";
    case ProgressPhase::Install: return "install";
    case ProgressPhase::Done: return "done";
    case ProgressPhase::LauncherUpdate: return "launcher-update";
  }
  // Reached only for a value outside the enumerators, which is then reported as "prepare".
  return "prepare";
}

namespace {

// {"phase":...,"percent":...,"message":...}, compact, keys in that order.
std::string progress_payload_text(ProgressPhase phase, std::uint8_t percent, std::string_view message) {
  // ordered_json keeps the keys in insertion order, where plain json would sort them.
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["phase"] = std::string(phase_word(phase));
  // The percent is not clamped here: 150 is sent as 150.
  payload["percent"] = static_cast<unsigned>(percent);
  payload["message"] = std::string(message);
  return json::to_compact_text(payload);
}

}  // namespace

Status emit_progress(EventSink& sink, ProgressPhase phase, std::uint8_t percent, std::string_view message) {
  return sink.emit(kProgressEvent, progress_payload_text(phase, percent, message));
}

}  // namespace qw::state
