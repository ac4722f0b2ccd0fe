// One launcher window of a user journey: the real program (window test build)
// under the test's X display, driven step by step by scripts that press the
// page's buttons as a player does, and photographed at its key screens.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "launcher_process.hpp"

namespace qw::shell::window::testing {

// Where screenshots go: $QW_JOURNEY_SCREENSHOTS, else a folder of the build tree.
std::filesystem::path screenshot_folder();

class JourneyWindow {
 public:
  // journey names the screenshots; scripts is a folder for the step files.
  JourneyWindow(std::string journey, const std::filesystem::path& scripts,
                const std::map<std::string, std::string>& environment,
                const std::filesystem::path& program = QW_LAUNCHER_PROGRAM);

  // Runs one step: journey_page.js followed by body, an async function body.
  // Answers its JSON result; a script that failed answers {"scriptError": text}
  // and fails the test.
  nlohmann::json step(const std::string& body, std::chrono::milliseconds limit = std::chrono::seconds(90));
  // Sends a step without waiting for its result (one that ends the program).
  void start_step(const std::string& body);

  // The window as the X server shows it now, into <folder>/<journey>-<nn>-<name>.png,
  // then the same screen at the window's smallest size, into
  // <journey>-<nn>-<name>-1100x760.png, and the window back at its start size.
  void screenshot(const std::string& name);

  // Keys pressed on the window, as the player's keyboard presses them (x_input.hpp).
  void press_keys(const std::vector<std::string>& keys);

  LauncherProcess& process() { return *process_; }
  pid_t pid() const { return process_->pid(); }

 private:
  std::filesystem::path write_step(const std::string& body);
  std::string window_id();
  // Resizes the window to this inner size and waits until the page has been painted at it.
  void resize_page(int width, int height);

  std::string journey_;
  std::filesystem::path scripts_;
  std::unique_ptr<LauncherProcess> process_;
  int steps_written_ = 0;
  int screenshots_taken_ = 0;
};

// A window's pixels as `import` (ImageMagick) grabs them from the X server.
struct WindowImage {
  int width = 0;
  int height = 0;
  std::string rgb;  // three bytes a pixel, rows from the top

  // The pixel's red, green and blue; black outside the image.
  std::array<unsigned char, 3> at(int x, int y) const;
  bool is(int x, int y, std::array<unsigned char, 3> colour) const { return at(x, y) == colour; }
};
std::optional<WindowImage> grab_window(const std::string& window_id);

// The process id a window carries (_NET_WM_PID).
std::optional<pid_t> window_pid(const std::string& window_id);
// The X id of the mapped top-level window owned by this process, waiting up to the limit.
std::optional<std::string> window_of_process(pid_t pid, std::chrono::milliseconds limit);
// Saves the window's image as PNG; false when the capture failed.
bool capture_window(const std::string& window_id, const std::filesystem::path& png);

}  // namespace qw::shell::window::testing
