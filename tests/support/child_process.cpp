/*
 * Runs a program as a child process with a given text as its standard input, by way of sh, and
 * splits captured output into lines.
 */
#include "support/child_process.hpp"

#include "support/temp_folder.hpp"

namespace qw::testing {

Result<platform::CapturedRun> run_with_input(const std::string& program, const std::vector<std::string>& arguments,
                                             const std::string& input) {
  TempFolder folder;
  // The input is written to a temp file, which lives until run_and_capture has returned.
  write_file(folder / "input", input);
  // sh only redirects: the program and its arguments reach exec unchanged.
  std::vector<std::string> sh_arguments = {"-c", "input=$1; shift; exec \"$@\" < \"$input\"", "sh",
                                           (folder / "input").string(), program};
  sh_arguments.insert(sh_arguments.end(), arguments.begin(), arguments.end());
  return platform::run_and_capture("sh", sh_arguments);
}

// Splits at each line feed. A final line feed adds no empty last line, "a\n\nb" gives "a", "" and
// "b", and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace qw::testing
