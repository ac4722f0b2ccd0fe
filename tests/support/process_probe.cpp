/*
 * Reads /proc/<pid>/stat for a process's state letter and parent, and scans /proc for this
 * process's children. The wait helpers poll these every 5 ms until a deadline on the steady clock.
 * Zombies ('Z') and dead entries ('X') count as ended, so a child need not be reaped for a wait to
 * succeed.
 */
#include "support/process_probe.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace qw::testing {
namespace {

struct StatLine {
  char state = '?';
  pid_t parent = 0;
};

std::optional<StatLine> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  // The command name in parentheses may hold spaces or ')', so parsing starts after the last ')'.
  // Example: "42 (a b) S 7 ..." gives state 'S' at close + 2 and parent 7 from the rest.
  auto close = line.rfind(')');
  // close + 4 <= size ensures the space, the state letter and the space after it all exist.
  if (close == std::string::npos || close + 4 > line.size()) return std::nullopt;
  StatLine stat;
  stat.state = line[close + 2];
  std::istringstream rest(line.substr(close + 3));
  rest >> stat.parent;
  return stat;
}

// This process's children now, each with its state letter.
std::vector<std::pair<pid_t, char>> children() {
  std::vector<std::pair<pid_t, char>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    // Non-numeric entries such as "self" are skipped, and so is a process that is gone before its
    // stat is read.
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    auto stat = read_stat(pid);
    if (stat && stat->parent == ::getpid()) found.emplace_back(pid, stat->state);
  }
  return found;
}

}  // namespace

std::optional<char> process_state(pid_t pid) {
  auto stat = read_stat(pid);
  if (!stat) return std::nullopt;
  return stat->state;
}

bool process_alive(pid_t pid) {
  auto state = process_state(pid);
  return state && *state != 'Z' && *state != 'X';
}

bool wait_until_not_alive(pid_t pid, std::chrono::milliseconds patience) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (process_alive(pid)) {
    // The deadline is checked only while the process still lives, so zero patience still makes one
    // check.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<pid_t> defunct_children() {
  std::vector<pid_t> zombies;
  for (const auto& [pid, state] : children()) {
    if (state == 'Z') zombies.push_back(pid);
  }
  return zombies;
}

bool wait_until_children_ended(std::chrono::milliseconds patience) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  auto running = [] {
    for (const auto& [pid, state] : children()) {
      if (state != 'Z' && state != 'X') return true;
    }
    return false;
  };
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::optional<std::string> wait_for_line_file(const std::filesystem::path& path, std::chrono::milliseconds patience) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Only text ending in a line feed counts, so a file still being written is read again on the
      // next pass.
      if (!text.empty() && text.back() == '\n') return text;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qw::testing
