// qw_install_soak: starts updates through the headless driver against the
// local publisher, kills the driver with SIGKILL at a random moment of each,
// then runs the same update again and checks that it completes and verifies,
// that the state files stay whole after every kill and that nothing outside
// the game folder and the launcher's data folder changed.
//
//   qw_install_soak [--runs N] [--seed S] [--road full|patch|per-file]... [--first-run K]
//                   [--scale X] [--driver PATH]
//
// N runs per road (20); the seed is printed, and --seed S --road R --first-run K
// --runs 1 replays run K of road R: the kill comes in the same stretch of the
// update at the same point within it. --scale multiplies every client file
// size (1: about 16 MB per release).
#include <fmt/format.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "soak/page_session.hpp"
#include "soak/sandbox.hpp"
#include "soak/soak_checks.hpp"
#include "soak/soak_releases.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"
#include "support/test_signing_key.hpp"

namespace qw::soak {
namespace {

namespace fs = std::filesystem;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Holds the command-line settings. read_options sets seed to a fresh random_device draw, and
// driver defaults to the build's QW_HEADLESS_DRIVER.
struct Options {
  int runs = 20;
  std::uint64_t seed = 0;
  std::vector<Road> roads;
  int first_run = 1;
  double scale = 1.0;
  std::string driver = QW_HEADLESS_DRIVER;
};

std::optional<Road> road_named(std::string_view name) {
  for (Road road : {Road::FullPackage, Road::Patch, Road::PerFile}) {
    if (road_name(road) == name) return road;
  }
  return std::nullopt;
}

// Every option must be followed by a value. A trailing option, an unknown option or road name, or
// a number that stoi, stoull or stod cannot read all give nullopt, and so the usage text. Repeated
// --road options accumulate, and none at all means all three roads.
std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  options.seed = std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    std::string value = argv[++i];
    try {
      if (option == "--runs") {
        options.runs = std::stoi(value);
      } else if (option == "--seed") {
        options.seed = std::stoull(value);
      } else if (option == "--first-run") {
        options.first_run = std::stoi(value);
      } else if (option == "--scale") {
        options.scale = std::stod(value);
      } else if (option == "--driver") {
        options.driver = value;
      } else if (option == "--road" && road_named(value)) {
        options.roads.push_back(*road_named(value));
      } else {
        return std::nullopt;
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (options.roads.empty()) options.roads = {Road::FullPackage, Road::Patch, Road::PerFile};
  // These are checked after parsing, so --runs 0, --first-run 0 and --scale 0 are all rejected.
  if (options.runs < 1 || options.first_run < 1 || options.scale <= 0) return std::nullopt;
  return options;
}

long long ms(Clock::duration duration) { return duration_cast<milliseconds>(duration).count(); }

std::string tail_of(const fs::path& path, std::size_t lines) {
  std::ifstream in(path);
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  std::string text;
  for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) text += "    " + all[i] + "\n";
  return text.empty() ? "    (nothing)\n" : text;
}

// Holds the per-road tallies printed at the end. Each run adds to exactly one of
// answered_before_kill, completed_on_rerun and failed, and road_broken also adds to failed.
struct RoadFigures {
  int runs = 0;
  int answered_before_kill = 0;
  int completed_on_rerun = 0;
  int failed = 0;
  int runs_with_strays = 0;
  std::map<std::string, int> kills_by_stretch;
  Clock::duration took{0};
};

// Owns the sandbox, the publisher server and the figures of one soak. Roads run one after another
// in the order they were given.
class Soak {
 public:
  // scratch_ is declared before sandbox_, so it is already set when sandbox_ is built from it.
  Soak(Options options, fs::path scratch)
      : options_(std::move(options)), scratch_(std::move(scratch)), sandbox_(scratch_ / "sandbox") {
    fs::create_directories(scratch_ / "archives");
    fs::create_directories(scratch_ / "logs");
  }

  // Every road; false when a run failed or a road could not be prepared.
  bool run() {
    bool sound = true;
    // run_road comes first in the &&, so every road still runs after one has failed.
    for (Road road : options_.roads) sound = run_road(road) && sound;
    print_figures();
    return sound;
  }

 private:
  // Builds the settings for one driver session: the test manifest key as an argument, the
  // sandbox's environment, and standard error sent to the named log under scratch/logs.
  SessionSetup setup_for(const std::string& manifest_url, const std::string& log_name) const {
    SessionSetup setup;
    setup.driver = options_.driver;
    setup.driver_arguments = {"--manifest-public-key", std::string(testing::kTestManifestPublicKey)};
    setup.environment = sandbox_.environment();
    setup.standard_error = scratch_ / "logs" / log_name;
    setup.manifest_url = manifest_url;
    setup.install_dir = sandbox_.install_dir().string();
    return setup;
  }

  // Builds and serves the road's releases, installs the old client and saves the sandbox. It then
  // runs one uninterrupted calibration update from that saved state to learn the stretches, and
  // finally runs each numbered run. Any preparation failure counts one failure for the road and
  // skips all its runs.
  bool run_road(Road road) {
    const std::string name = road_name(road);
    auto started = Clock::now();
    auto releases = serve_road(road, server_, scratch_ / "archives", options_.scale);
    if (!releases) return road_broken(name, "cannot build the releases: " + releases.error());
    const fs::path saved = scratch_ / ("before-" + name);
    if (auto made = prepare_old_client(*releases, saved, name); !made) return road_broken(name, made.error());

    // An uninterrupted update shows the stretches the kills are spread over.
    if (auto restored = sandbox_.restore_from(saved); !restored) return road_broken(name, restored.error());
    auto calibration = run_page_session(setup_for(releases->new_manifest_url, name + "-calibration.log"), {});
    auto problems = finished_update_problems(sandbox_, *releases, calibration);
    if (!problems.empty()) return road_broken(name, "the uninterrupted update fails: " + problems.front());
    auto stretches = stretches_until_installed(calibration);
    print_stretches(name, stretches, calibration.took);

    RoadFigures& figures = figures_[name];
    // The run numbers themselves feed plan_for, so --first-run K --runs 1 draws the same plan as
    // run K of a longer soak.
    for (int run = options_.first_run; run < options_.first_run + options_.runs; ++run) {
      run_once(road, run, *releases, saved, stretches, figures);
    }
    figures.took = Clock::now() - started;
    return figures.failed == 0;
  }

  // Creates a fresh sandbox, installs the old release through the driver and saves the result. It
  // fails unless the install answer contains "ok".
  Status prepare_old_client(const RoadReleases& releases, const fs::path& saved, const std::string& name) {
    if (auto created = sandbox_.create(); !created) return created;
    auto old = run_page_session(setup_for(releases.old_manifest_url, name + "-old.log"), {});
    if (!old.failure.empty()) return fail("installing the old client: " + old.failure);
    if (!old.install_answer || !old.install_answer->contains("ok")) {
      return fail("installing the old client: " + (old.install_answer ? old.install_answer->dump() : "no answer"));
    }
    return sandbox_.save_to(saved);
  }

  // The generator is seeded from both halves of the seed, the road and the run, so a plan depends
  // on nothing else.
  KillPlan plan_for(Road road, int run, const std::vector<Stretch>& stretches) const {
    std::seed_seq seeds{static_cast<std::uint32_t>(options_.seed), static_cast<std::uint32_t>(options_.seed >> 32),
                        static_cast<std::uint32_t>(road), static_cast<std::uint32_t>(run)};
    std::mt19937_64 random(seeds);
    // One draw in eight falls before the install begins (the start, the state,
    // the settings, the fetch), anywhere in that time; the others pick one of
    // the install's own stretches, so short ones are hit as often as long ones.
    std::size_t first_install = 0;
    while (first_install < stretches.size() && !is_install_stretch(stretches[first_install])) ++first_install;
    // Stretch 0, with an offset counted from the start, marks a pre-install draw. It is also the
    // result when no install stretch exists: span then stays zero and the offset is 0.
    std::size_t stretch = 0;
    Clock::duration span = first_install < stretches.size() ? stretches[first_install].begins : Clock::duration{0};
    // A draw of 0 out of 0..7 keeps the pre-install span. For example, if the first install
    // stretch begins at 300 ms, plan.after falls uniformly between 0 and 300 ms after the start.
    if (first_install < stretches.size() && std::uniform_int_distribution<int>(0, 7)(random) != 0) {
      stretch = std::uniform_int_distribution<std::size_t>(first_install, stretches.size() - 1)(random);
      span = stretches[stretch].ends - stretches[stretch].begins;
    }
    auto length = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
    // The max with 0 keeps the distribution's range non-empty even if a stretch's length comes out
    // negative.
    std::uniform_int_distribution<long long> offset(0, std::max<long long>(length, 0));
    return {stretch, std::chrono::microseconds(offset(random))};
  }

  // Install stretches are all stretches except the driver start and those whose kind begins with
  // "after ".
  static bool is_install_stretch(const Stretch& stretch) {
    return stretch.kind != "driver start" && !stretch.kind.starts_with("after ");
  }

  // One numbered run: restore the saved old client, snapshot everything outside the game and data
  // folders, and run the update with the kill plan. It then checks the state files and the
  // outside, re-runs the update without a kill and checks that it finished. Finally it prints one
  // line, or a failure report.
  void run_once(Road road, int run, const RoadReleases& releases, const fs::path& saved,
                const std::vector<Stretch>& stretches, RoadFigures& figures) {
    const std::string name = road_name(road);
    const std::string label = fmt::format("{} {}", name, run);
    ++figures.runs;
    std::vector<std::string> problems;
    const std::vector<fs::path> own_folders = {sandbox_.install_dir(), sandbox_.data_dir()};
    // Problems are collected rather than returned, so the run goes on and its report shows every
    // problem.
    if (auto restored = sandbox_.restore_from(saved); !restored) problems.push_back(restored.error());
    auto before = snapshot_of(sandbox_.root(), own_folders);
    if (!before) problems.push_back(before.error());

    KillPlan plan = plan_for(road, run, stretches);
    const std::string killed_log = fmt::format("{}-{}-killed.log", name, run);
    const std::string rerun_log = fmt::format("{}-{}-rerun.log", name, run);
    auto killed = run_page_session(setup_for(releases.new_manifest_url, killed_log), plan);
    if (!killed.failure.empty()) problems.push_back("killed session: " + killed.failure);
    // When the update answered before the kill moment, an answer without "ok" is already a
    // failure.
    if (!killed.killed && killed.install_answer && !killed.install_answer->contains("ok")) {
      problems.push_back("the update failed before the kill: " + killed.install_answer->dump());
    }
    // Compares against the snapshot taken before the kill, and adds any change outside the own
    // folders as a problem prefixed with when. Nothing is compared when either snapshot failed.
    auto look_outside = [&](const char* when) {
      auto after = snapshot_of(sandbox_.root(), own_folders);
      if (!after || !before) return;
      for (const auto& change : snapshot_differences(*before, *after)) problems.push_back(when + change);
    };
    for (const auto& problem : state_file_problems(sandbox_)) problems.push_back("after the kill: " + problem);
    look_outside("after the kill, outside: ");

    auto rerun = run_page_session(setup_for(releases.new_manifest_url, rerun_log), {});
    for (const auto& problem : finished_update_problems(sandbox_, releases, rerun)) {
      problems.push_back("re-run: " + problem);
    }
    for (const auto& problem : state_file_problems(sandbox_)) problems.push_back("after the re-run: " + problem);
    look_outside("after the re-run, outside: ");
    // Stray files are counted and reported, but they do not fail the run.
    auto strays = stray_files(sandbox_, releases);

    double after_ms = std::chrono::duration<double, std::milli>(plan.after).count();
    // A plan in stretch 0 is told from the start. Any other plan names its stretch, as in "12.5 ms
    // into stretch 4 '...'".
    std::string moment = plan.stretch == 0 ? fmt::format("{:.1f} ms after the start", after_ms)
                                           : fmt::format("{:.1f} ms into stretch {} '{}'", after_ms, plan.stretch,
                                                         stretches[plan.stretch].name);
    std::string result;
    if (killed.killed) {
      // The calibrated name carries the percents; the live kind is the fallback.
      std::string landed =
          killed.killed_stretch < stretches.size() && stretches[killed.killed_stretch].kind == killed.killed_in
              ? stretches[killed.killed_stretch].name
              : killed.killed_in;
      ++figures.kills_by_stretch[landed];
      result = fmt::format("killed at {} ms in '{}'", ms(killed.killed_at), landed);
    } else {
      // A session the plan never killed is tallied under a bucket of its own.
      ++figures.kills_by_stretch["(the update had answered)"];
      result = "the update answered before the moment";
    }
    if (!strays.empty()) {
      ++figures.runs_with_strays;
      result += fmt::format("; {} stray file(s) in the game folder, first {}", strays.size(), strays.front());
    }
    if (problems.empty()) {
      // The conditional picks the counter to increment: completed_on_rerun after a kill,
      // answered_before_kill otherwise.
      ++(killed.killed ? figures.completed_on_rerun : figures.answered_before_kill);
      std::printf("[%s] %s: %s; re-run completed in %lld ms\n", label.c_str(), moment.c_str(), result.c_str(),
                  ms(rerun.took));
    } else {
      ++figures.failed;
      // The report carries the arguments that replay exactly this run, then the last 15 lines of
      // both driver logs and of the launcher log.
      std::printf("[%s] FAILED (replay: --seed %llu --road %s --first-run %d --runs 1) %s: %s\n", label.c_str(),
                  static_cast<unsigned long long>(options_.seed), name.c_str(), run, moment.c_str(), result.c_str());
      for (const auto& problem : problems) std::printf("  %s\n", problem.c_str());
      std::printf("  driver output of the killed run:\n%s", tail_of(scratch_ / "logs" / killed_log, 15).c_str());
      std::printf("  driver output of the re-run:\n%s", tail_of(scratch_ / "logs" / rerun_log, 15).c_str());
      std::printf("  launcher log:\n%s", tail_of(sandbox_.data_dir() / "logs" / "launcher.log", 15).c_str());
    }
    // Output is flushed after each run, so progress shows even when stdout goes to a pipe or a
    // file.
    std::fflush(stdout);
  }

  void print_stretches(const std::string& name, const std::vector<Stretch>& stretches, Clock::duration took) const {
    std::printf("[%s] uninterrupted update: %lld ms; kill moments are spread over %zu stretches:\n", name.c_str(),
                ms(took), stretches.size());
    for (std::size_t i = 0; i < stretches.size(); ++i) {
      std::printf("  %2zu %-28s %6lld to %6lld ms\n", i, stretches[i].name.c_str(), ms(stretches[i].begins),
                  ms(stretches[i].ends));
    }
    std::fflush(stdout);
  }

  // Counts one failure on the road's figures, so the broken road shows in the table.
  bool road_broken(const std::string& name, const std::string& why) {
    std::printf("[%s] FAILED: %s\n", name.c_str(), why.c_str());
    figures_[name].failed += 1;
    return false;
  }

  // figures_ is a std::map, so roads print in name order, not in the order they were given.
  void print_figures() const {
    std::printf("\ninstall soak, seed %llu, scale %.2f\n", static_cast<unsigned long long>(options_.seed),
                options_.scale);
    std::printf("%-9s %5s %22s %20s %7s %12s %9s\n", "road", "runs", "answered before kill", "completed on re-run",
                "failed", "with strays", "time s");
    for (const auto& [name, f] : figures_) {
      std::printf("%-9s %5d %22d %20d %7d %12d %9.1f\n", name.c_str(), f.runs, f.answered_before_kill,
                  f.completed_on_rerun, f.failed, f.runs_with_strays, static_cast<double>(ms(f.took)) / 1000.0);
    }
    for (const auto& [name, f] : figures_) {
      std::printf("kill moments, %s:", name.c_str());
      // Prints one count per stretch name a kill landed in, in name order.
      for (const auto& [stretch, count] : f.kills_by_stretch) std::printf(" '%s' %d;", stretch.c_str(), count);
      std::printf("\n");
    }
  }

  Options options_;
  fs::path scratch_;
  Sandbox sandbox_;
  testing::PublisherServer server_;
  std::map<std::string, RoadFigures> figures_;
};

}  // namespace
}  // namespace qw::soak

int main(int argc, char** argv) {
  auto options = qw::soak::read_options(argc, argv);
  if (!options) {
    std::fputs(
        "usage: qw_install_soak [--runs N] [--seed S] [--road full|patch|per-file]... [--first-run K] [--scale X] "
        "[--driver PATH]\n",
        stderr);
    // Usage errors exit with 2, and a failed soak exits with 1.
    return 2;
  }
  std::printf("install soak: seed %llu, %d run(s) per road from run %d\n",
              static_cast<unsigned long long>(options->seed), options->runs, options->first_run);
  std::fflush(stdout);
  // scratch is declared before soak, so it outlives the soak and its sandbox.
  qw::testing::TempFolder scratch;
  qw::soak::Soak soak(*options, scratch.path());
  return soak.run() ? 0 : 1;
}
