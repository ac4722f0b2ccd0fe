#include "support/stand_in_record.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace qw::testing {

std::vector<StandInEvent> stand_in_events(const std::filesystem::path& record) {
  std::vector<StandInEvent> events;
  std::ifstream file(record);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    StandInEvent event;
    // Lines that do not start with a number are skipped; the rest of the line, after the spaces,
    // becomes the text.
    if (!(fields >> event.unix_ms)) continue;
    std::getline(fields >> std::ws, event.what);
    events.push_back(event);
  }
  return events;
}

StandInStart last_stand_in_start(const std::filesystem::path& record) {
  StandInStart start;
  for (const auto& event : stand_in_events(record)) {
    // Each start line resets the result, so only the pid and arguments after the last start
    // remain.
    if (event.what.starts_with("start ")) start = {};
    if (event.what.starts_with("pid ")) start.pid = std::atoll(event.what.c_str() + 4);
    if (event.what.starts_with("arg ")) start.arguments.push_back(event.what.substr(4));
  }
  return start;
}

std::optional<StandInEvent> wait_for_stand_in_event(const std::filesystem::path& record, std::string_view what,
                                                    std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    for (const auto& event : stand_in_events(record)) {
      // Matches the whole text exactly and returns the first such event.
      if (event.what == what) return event;
    }
    // The record is read at least once even with a zero limit, then again every 20 ms.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

long long unix_ms_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace qw::testing
