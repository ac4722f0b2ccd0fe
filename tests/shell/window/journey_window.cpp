/*
 * Implements JourneyWindow and the X helpers it stands on. The launcher's window is found by the
 * _NET_WM_PID that xprop reports, and its pixels are grabbed or saved with ImageMagick's import.
 * Each step is written to a numbered script file, and that file's path is sent down the launcher's
 * standard input. step then waits for the launcher's script or scriptError answer. screenshot
 * captures the current size, resizes the page to the smallest size for a second picture, and
 * restores the start size.
 */
#include "journey_window.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "support/temp_folder.hpp"
#include "x_input.hpp"

namespace qw::shell::window::testing {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The window's start size and its smallest size.
constexpr int kStartWidth = 1220;
constexpr int kStartHeight = 820;
constexpr int kSmallestWidth = 1100;
constexpr int kSmallestHeight = 760;

// The helper file is read again for every step and put before the body, so each step file can call
// the helpers on its own.
std::string page_helpers() { return qw::testing::read_file(QW_JOURNEY_PAGE_HELPERS); }

}  // namespace

std::optional<pid_t> window_pid(const std::string& window_id) {
  auto run = platform::run_and_capture("xprop", {"-id", window_id, "_NET_WM_PID"});
  std::smatch match;
  // The first "= digits" in xprop's output is taken as the pid. A failed run or no match gives
  // nullopt.
  if (!run || !std::regex_search(run->standard_output, match, std::regex("= (\\d+)"))) return std::nullopt;
  return static_cast<pid_t>(std::stol(match[1]));
}

std::array<unsigned char, 3> WindowImage::at(int x, int y) const {
  // Out-of-range probes return black instead of reading outside the buffer.
  if (x < 0 || y < 0 || x >= width || y >= height) return {0, 0, 0};
  // For example, with width 100, pixel (2, 1) starts at (1 × 100 + 2) × 3 = 306 and occupies bytes
  // 306 to 308.
  const std::size_t offset = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 3;
  return {static_cast<unsigned char>(rgb[offset]), static_cast<unsigned char>(rgb[offset + 1]),
          static_cast<unsigned char>(rgb[offset + 2])};
}

std::optional<WindowImage> grab_window(const std::string& window_id) {
  auto run = platform::run_and_capture("import", {"-window", window_id, "-depth", "8", "ppm:-"});
  if (!run || run->exit_code != 0) return std::nullopt;
  // A binary PPM: "P6", width, height, the largest value, one white-space byte, the pixels.
  std::istringstream header(run->standard_output);
  std::string magic;
  WindowImage image;
  int largest = 0;
  header >> magic >> image.width >> image.height >> largest;
  // A failed read of any header field also rejects the image, before tellg is used below.
  if (magic != "P6" || largest != 255 || !header) return std::nullopt;
  // tellg points at the single white-space byte after the largest value; the +1 skips that byte.
  const auto pixels_at = static_cast<std::size_t>(header.tellg()) + 1;
  image.rgb = run->standard_output.substr(pixels_at);
  // Truncated output is rejected. For example, a 1220 × 820 window needs 1220 × 820 × 3 =
  // 3,001,200 bytes.
  if (image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) return std::nullopt;
  return image;
}

fs::path screenshot_folder() {
  // A variable that is set but empty counts as unset.
  if (auto chosen = platform::environment_variable("QW_JOURNEY_SCREENSHOTS"); chosen && !chosen->empty()) {
    return *chosen;
  }
  return QW_JOURNEY_SCREENSHOT_DIR;
}

std::optional<std::string> window_of_process(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    // The windows titled "Quenwick Launcher" are polled every 50 ms. The do-while checks at least
    // once even when the limit is zero.
    for (const std::string& id : windows_named("Quenwick Launcher")) {
      if (window_pid(id) == pid) return id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool capture_window(const std::string& window_id, const fs::path& png) {
  std::error_code ignored;
  // Errors from creating the folder are ignored; a failure still shows up as import failing or the
  // file missing.
  fs::create_directories(png.parent_path(), ignored);
  auto run = platform::run_and_capture("import", {"-window", window_id, png.string()});
  return run && run->exit_code == 0 && fs::exists(png);
}

JourneyWindow::JourneyWindow(std::string journey, const fs::path& scripts,
                             const std::map<std::string, std::string>& environment, const fs::path& program)
    : journey_(std::move(journey)), scripts_(scripts) {
  std::map<std::string, std::string> variables = environment;
  // This entry is set on top of the caller's variables and overrides any value there, so the
  // launcher takes step paths from standard input as send_line writes them.
  variables["QW_TEST_SCRIPTS_FROM_STDIN"] = "1";
  process_ = std::make_unique<LauncherProcess>(variables, program);
}

fs::path JourneyWindow::write_step(const std::string& body) {
  // The counter is incremented first, so the first step of "1-first-start" is written as
  // "1-first-start-step-01.js".
  fs::path path = scripts_ / fmt::format("{}-step-{:02}.js", journey_, ++steps_written_);
  qw::testing::write_file(path, page_helpers() + "\n" + body);
  return path;
}

void JourneyWindow::start_step(const std::string& body) {
  // A failed send means the launcher no longer reads its input.
  EXPECT_TRUE(process_->send_line(write_step(body).string())) << "the launcher takes no more steps";
}

nlohmann::json JourneyWindow::step(const std::string& body, std::chrono::milliseconds limit) {
  start_step(body);
  // Whichever of the two messages arrives first within the limit is the answer.
  auto answer = process_->wait_for_any({"script", "scriptError"}, limit);
  if (!answer) {
    ADD_FAILURE() << journey_ << " step " << steps_written_ << " gave no answer";
    // Callers get an object back instead of an exception, so their field checks fail in readable
    // form.
    return {{"scriptError", "no answer"}};
  }
  if (answer->first == "scriptError") {
    ADD_FAILURE() << journey_ << " step " << steps_written_ << ": " << answer->second.dump();
    return {{"scriptError", answer->second}};
  }
  return answer->second;
}

std::string JourneyWindow::window_id() {
  // Looks the window up again on each call, waiting up to 10 s, and gives an empty id when none is
  // found.
  std::optional<std::string> window = window_of_process(pid(), std::chrono::seconds(10));
  EXPECT_TRUE(window.has_value()) << "no window of the launcher for " << journey_;
  return window.value_or("");
}

void JourneyWindow::resize_page(int width, int height) {
  const std::string window = window_id();
  json inner = step("return { width: innerWidth, height: innerHeight };");
  std::optional<std::pair<int, int>> outer = window_size(window);
  ASSERT_TRUE(outer.has_value() && inner["width"].is_number()) << inner.dump();
  // The outer size holds the frame GTK draws around the page.
  const int frame_width = outer->first - inner["width"].get<int>();
  const int frame_height = outer->second - inner["height"].get<int>();
  // The frame is outer minus inner size. For example, outer 1240 × 870 over inner 1220 × 820 gives
  // a 20 × 50 frame, so an inner size of 1100 × 760 asks for a 1120 × 810 window.
  ASSERT_TRUE(resize_window(window, width + frame_width, height + frame_height));
  // The page itself waits up to 20 s for the new inner size and a paint, so the next capture shows
  // the redrawn screen.
  json resized = step(fmt::format(R"JS(
    await until(() => innerWidth === {} && innerHeight === {}, 'the new window size', 20000);
    await painted();
    return 'resized';
  )JS",
                                  width, height));
  EXPECT_EQ(resized, json("resized")) << width << "x" << height;
}

void JourneyWindow::screenshot(const std::string& name) {
  // One counter is shared by all screenshots, so the third one named "installed" in journey
  // "1-first-start" has the stem "1-first-start-03-installed".
  const std::string stem = fmt::format("{}-{:02}-{}", journey_, ++screenshots_taken_, name);
  const std::string window = window_id();
  ASSERT_FALSE(window.empty());
  EXPECT_TRUE(capture_window(window, screenshot_folder() / (stem + ".png"))) << stem;
  resize_page(kSmallestWidth, kSmallestHeight);
  EXPECT_TRUE(
      capture_window(window, screenshot_folder() / fmt::format("{}-{}x{}.png", stem, kSmallestWidth, kSmallestHeight)))
      << stem;
  // Restoring the start size means the following steps run at 1220 × 820 whatever the size was
  // before.
  resize_page(kStartWidth, kStartHeight);
}

void JourneyWindow::press_keys(const std::vector<std::string>& keys) {
  EXPECT_TRUE(qw::shell::window::testing::press_keys(window_id(), keys)) << journey_;
}

}  // namespace qw::shell::window::testing
