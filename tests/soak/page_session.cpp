/*
 * Drives one launcher session through a child driver process that exchanges one JSON object per
 * line. The session sends the request chain load_launcher_state, save_settings, fetch_manifest,
 * install_update, inspect_client, and each request goes out when the previous id answers. Every
 * output line is parsed, timestamped, labelled with a stretch and recorded. A change of label
 * bumps a stretch counter, which an optional KillPlan uses to arm a kill deadline. run reads until
 * the inspect answer, a kill, the time limit, bad output or an early exit;
 * stretches_until_installed then folds the recorded lines into named stretches.
 */
#include "soak/page_session.hpp"

#include <fmt/format.h>

namespace qw::soak {
namespace {

using nlohmann::json;

constexpr const char* kStartStretch = "driver start";

// Ids start at 1 so that each one indexes the command table in stretch_of directly; they are also
// the ids the driver echoes in its answers.
enum Request { kLoadState = 1, kSaveSettings, kFetchManifest, kInstall, kInspect };

std::string request(int id, const std::string& command, json arguments) {
  return json{{"id", id}, {"cmd", command}, {"args", std::move(arguments)}}.dump();
}

// The event test comes first, so a line holding both "event" and "id" is labelled by its phase,
// not as an answer.
std::string stretch_of(const json& line) {
  // Slot 0 is unused; ids 1 to 5 pick their command name.
  static const char* commands[] = {
      "", "load_launcher_state", "save_settings", "fetch_manifest", "install_update", "inspect_client"};
  if (line.contains("event")) {
    const json& payload = line["payload"];
    if (!payload.is_object()) return "event ?";
    std::string phase = payload.value("phase", "?");
    // The last check of the files ends at 99; what follows until "done" is the
    // finish: the record, the device file, the uninstaller copy.
    if (phase == "verify" && payload.value("percent", 0) == 99) return "finish after verify 99";
    return phase;
  }
  if (line.contains("id") && line["id"].is_number_integer()) {
    int id = line["id"].get<int>();
    // The range test keeps the table lookup in bounds; an id of 0 or 6 falls through to "other".
    if (id >= kLoadState && id <= kInspect) return std::string("after ") + commands[id];
  }
  return "other";
}

class Session {
 public:
  // setup_ is kept by reference, so the SessionSetup must outlive the Session; run_page_session
  // meets this by running it within a single expression.
  Session(const SessionSetup& setup, std::optional<KillPlan> plan) : setup_(setup), plan_(plan) {}

  SessionOutcome run() {
    auto started =
        DriverProcess::start(setup_.driver, setup_.driver_arguments, setup_.environment, setup_.standard_error);
    if (!started) {
      outcome_.failure = started.error();
      return std::move(outcome_);
    }
    DriverProcess& driver = *started;
    const auto hard_deadline = driver.started_at() + setup_.time_limit;
    // Stretch 0 is the driver start itself, so its kill time is armed at once; later stretches are
    // armed in take_line when the counter reaches them.
    if (plan_ && plan_->stretch == 0) kill_at_ = driver.started_at() + plan_->after;
    // Only the first request is sent here; answer sends each later one on its predecessor's reply.
    send(driver, request(kLoadState, "load_launcher_state", json::object()));
    while (!finished_) {
      // A read waits for the nearer of the kill moment and the limit, e.g. a kill at 3 s under a
      // 120 s limit makes read_line return empty after 3 s.
      auto deadline = kill_at_ ? std::min(*kill_at_, hard_deadline) : hard_deadline;
      auto line = driver.read_line(deadline);
      auto now = Clock::now();
      if (!line) {
        // The kill is tested before the limit, so when both have passed the session counts as
        // killed rather than as timed out.
        if (kill_at_ && now >= *kill_at_) {
          kill(driver, now);
        } else if (now >= hard_deadline) {
          outcome_.failure = "the session took longer than " + std::to_string(setup_.time_limit.count()) + " s";
          driver.kill();
        } else {
          // Its output ended: the driver is gone or going; no input keeps it.
          driver.close_input();
          outcome_.failure = "the driver ended early with code " + std::to_string(driver.wait());
        }
        break;
      }
      take_line(driver, *line, now);
    }
    // took is filled on every path after a successful start, including kills and failures.
    outcome_.took = Clock::now() - driver.started_at();
    return std::move(outcome_);
  }

 private:
  void send(DriverProcess& driver, const std::string& line) {
    // Only the first failure is kept, so a send error does not overwrite an earlier cause.
    if (auto sent = driver.send(line); !sent && outcome_.failure.empty()) outcome_.failure = sent.error();
  }

  void kill(DriverProcess& driver, Clock::time_point now) {
    driver.kill();
    outcome_.killed = true;
    // The stretch recorded is the one of the last line read before the kill.
    outcome_.killed_in = current_stretch_;
    outcome_.killed_stretch = stretch_number_;
    outcome_.killed_at = now - driver.started_at();
    finished_ = true;
  }

  void take_line(DriverProcess& driver, const std::string& text, Clock::time_point now) {
    // The third argument turns off exceptions, so bad text yields a discarded value instead of
    // throwing.
    json line = json::parse(text, nullptr, false);
    if (line.is_discarded()) {
      outcome_.failure = "the driver wrote a line that is no JSON: " + text;
      driver.kill();
      finished_ = true;
      return;
    }
    std::string stretch = stretch_of(line);
    // A new stretch begins whenever the label differs from the previous line's, so the same label
    // resumed after another counts as a further stretch.
    if (stretch != current_stretch_) {
      current_stretch_ = stretch;
      ++stretch_number_;
      // The kill is armed only once, on entering the planned stretch number, and is timed from
      // that line's arrival.
      if (plan_ && !kill_at_ && plan_->stretch == stretch_number_) kill_at_ = now + plan_->after;
    }
    outcome_.lines.push_back({now - driver.started_at(), stretch, line});
    if (line.contains("id")) answer(driver, line);
  }

  void answer(DriverProcess& driver, const json& line) {
    int id = line["id"].is_number_integer() ? line["id"].get<int>() : 0;
    // Install and inspect answers may carry an error and still go on to the checks; any other
    // answer without "ok" ends the session.
    if (id != kInstall && id != kInspect && !line.contains("ok")) {
      outcome_.failure = "the driver refused a step of the session: " + line.dump();
      driver.kill();
      finished_ = true;
      return;
    }
    switch (id) {
      case kLoadState:
        send(driver,
             request(kSaveSettings, "save_settings",
                     {{"settings", {{"installDir", setup_.install_dir}, {"manifestSource", setup_.manifest_url}}}}));
        break;
      case kSaveSettings:
        send(driver, request(kFetchManifest, "fetch_manifest", {{"source", setup_.manifest_url}}));
        break;
      case kFetchManifest:
        send(driver,
             request(kInstall, "install_update", {{"manifest", line["ok"]}, {"installDir", setup_.install_dir}}));
        break;
      case kInstall:
        outcome_.install_answer = line;
        // killed stays false on this path, which tells callers the planned moment was not reached.
        if (plan_) {
          // The moment did not come before the answer: nothing left to interrupt.
          driver.kill();
          finished_ = true;
          return;
        }
        send(driver, request(kInspect, "inspect_client", {{"installDir", setup_.install_dir}}));
        break;
      case kInspect:
        outcome_.inspect_answer = line;
        // Closing input lets the driver end by itself; wait then yields its exit code.
        driver.close_input();
        if (int code = driver.wait(); code != 0)
          outcome_.failure = "the driver ended with code " + std::to_string(code);
        finished_ = true;
        break;
      default: break;
    }
  }

  const SessionSetup& setup_;
  std::optional<KillPlan> plan_;
  SessionOutcome outcome_;
  std::optional<Clock::time_point> kill_at_;
  std::string current_stretch_ = kStartStretch;
  std::size_t stretch_number_ = 0;
  bool finished_ = false;
};

}  // namespace

SessionOutcome run_page_session(const SessionSetup& setup, std::optional<KillPlan> plan) {
  return Session(setup, plan).run();
}

// Stops at the first "after install_update" line, so the install answer and all later lines are
// left out. A stretch's name takes the first and last percent its events carried: verify events at
// 10, 40 and 99 give "verify 10-99", and a lone 50 gives "verify 50".
std::vector<Stretch> stretches_until_installed(const SessionOutcome& outcome) {
  std::vector<Stretch> stretches{{kStartStretch, kStartStretch, Clock::duration{0}, Clock::duration{0}}};
  int first_percent = -1;
  auto name_with_percents = [&](Stretch& stretch, int last_percent) {
    // A stretch without events keeps its plain kind, and so does a finish stretch.
    if (first_percent < 0 || stretch.kind.starts_with("finish")) return;
    stretch.name = first_percent == last_percent ? fmt::format("{} {}", stretch.kind, first_percent)
                                                 : fmt::format("{} {}-{}", stretch.kind, first_percent, last_percent);
  };
  int last_percent = -1;
  for (const auto& line : outcome.lines) {
    // The end moves before the kind test, so a stretch ends at the time of the line that opens the
    // next one.
    stretches.back().ends = line.at;
    if (line.stretch != stretches.back().kind) {
      name_with_percents(stretches.back(), last_percent);
      if (line.stretch == "after install_update") break;
      stretches.push_back({line.stretch, line.stretch, line.at, line.at});
      first_percent = -1;
    }
    if (line.value.contains("event") && line.value["payload"].is_object()) {
      last_percent = line.value["payload"].value("percent", 0);
      if (first_percent < 0) first_percent = last_percent;
    }
  }
  return stretches;
}

}  // namespace qw::soak
