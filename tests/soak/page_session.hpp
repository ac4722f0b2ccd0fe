// One start of the launcher as the page drives an update: load the state,
// store the settings, fetch the manifest, install it, then inspect the
// client. The session can be killed at a chosen moment, counted from a
// chosen line of the driver's output.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "soak/driver_process.hpp"

namespace qw::soak {

// What the driver is doing after an output line: lines of one kind in a row
// ("after fetch_manifest", the phase of a progress event) make one stretch.
struct OutputLine {
  Clock::duration at;  // since the driver started
  std::string stretch;
  nlohmann::json value;
};

// Kill this long after the driver enters its stretch number `stretch` (0: its start).
struct KillPlan {
  std::size_t stretch = 0;
  Clock::duration after{0};
};

struct SessionSetup {
  std::string driver;
  std::vector<std::string> driver_arguments;
  std::vector<std::string> environment;
  std::filesystem::path standard_error;
  std::string manifest_url;
  std::string install_dir;
  std::chrono::seconds time_limit{120};
};

struct SessionOutcome {
  std::vector<OutputLine> lines;
  // Set when the plan's moment came before the install answered.
  bool killed = false;
  std::string killed_in;  // the kind of stretch the kill landed in
  std::size_t killed_stretch = 0;
  Clock::duration killed_at{0};
  std::optional<nlohmann::json> install_answer;  // {"id":4,"ok":...} or {"id":4,"error":...}
  std::optional<nlohmann::json> inspect_answer;
  std::string failure;  // the session could not be run as planned
  Clock::duration took{0};
};

SessionOutcome run_page_session(const SessionSetup& setup, std::optional<KillPlan> plan);

// The stretches of a timeline in order: the start, then one per change of kind.
struct Stretch {
  std::string kind;  // as OutputLine::stretch
  std::string name;  // the kind with the percents its events carried
  Clock::duration begins;
  Clock::duration ends;
};
std::vector<Stretch> stretches_until_installed(const SessionOutcome& outcome);

}  // namespace qw::soak
