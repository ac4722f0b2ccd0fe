/*
 * Reads launcher.log in a data folder and keeps each line's message, dropping the time and version
 * in front of it.
 */
#include "support/log_lines.hpp"

#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace qw::testing {

std::vector<std::string> logged_messages(const std::filesystem::path& data_dir) {
  auto log = data_dir / "logs" / "launcher.log";
  std::vector<std::string> messages;
  if (!std::filesystem::exists(log)) return messages;
  for (const auto& line : lines_of(read_file(log))) {
    // "<seconds> | v=<version> | <message>"
    auto version = line.find(" | v=");
    // For example, "12 | v=1.0 | started" finds " | v=" at 2, then finds the next " | " from index
    // 7, which gives "started"; a line lacking either separator is kept whole.
    auto message = version == std::string::npos ? std::string::npos : line.find(" | ", version + 5);
    messages.push_back(message == std::string::npos ? line : line.substr(message + 3));
  }
  return messages;
}

}  // namespace qw::testing
