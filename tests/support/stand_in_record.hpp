// Reading what the stand-in program (stand_in_program_main.cpp) recorded.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qw::testing {

struct StandInEvent {
  long long unix_ms = 0;
  std::string what;  // "start args=<n>", "pid <id>", "arg <text>" or "end"
};

std::vector<StandInEvent> stand_in_events(const std::filesystem::path& record);

// What the last start in the record got: its process id (0 when none is
// recorded) and its arguments in order.
struct StandInStart {
  long long pid = 0;
  std::vector<std::string> arguments;
};
StandInStart last_stand_in_start(const std::filesystem::path& record);

// Polls the record until an event with this text appears or the limit passes.
std::optional<StandInEvent> wait_for_stand_in_event(const std::filesystem::path& record, std::string_view what,
                                                    std::chrono::milliseconds limit);

long long unix_ms_now();

}  // namespace qw::testing
