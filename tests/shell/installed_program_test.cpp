// What `cmake --install` puts in place: a program without debug data (every
// uninstaller copy is a copy of it), whose debug link names the debug data the
// build keeps beside the built program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/temp_folder.hpp"

#ifdef QW_LAUNCHER_PROGRAM  // a build without the window front end installs no program

namespace qw::shell {
namespace {

namespace fs = std::filesystem;

// Runs a program and returns its standard output. A failed start records a non-fatal failure and
// returns an empty string. A nonzero exit is reported together with the program's standard error,
// and the output is still returned.
std::string output_of(const std::string& program, const std::vector<std::string>& arguments) {
  auto run = platform::run_and_capture(program, arguments);
  if (!run) {
    ADD_FAILURE() << program << ": " << run.error();
    return {};
  }
  EXPECT_EQ(run->exit_code, 0) << program << ": " << run->standard_error;
  return run->standard_output;
}

// Parses readelf's section table: each name follows the closing bracket of its index, so a row "[
// 1] .interp" yields .interp.
std::vector<std::string> section_names(const fs::path& program) {
  std::string table = output_of("readelf", {"--section-headers", "--wide", program.string()});
  std::vector<std::string> names;
  std::regex row(R"(\]\s+(\S+))");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), row); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

// Returns the hex build ID from readelf's notes, or an empty string when none is printed.
std::string build_id(const fs::path& program) {
  std::string notes = output_of("readelf", {"--notes", program.string()});
  std::smatch match;
  return std::regex_search(notes, match, std::regex(R"(Build ID: ([0-9a-f]+))")) ? match[1].str() : "";
}

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(InstalledProgramTest, CarriesNoDebugDataAndLinksTheDebugDataKeptInTheBuild) {
  qw::testing::TempFolder prefix;
  // Installs the build into a fresh prefix. The program lands under bin/ with its build file name.
  output_of(QW_CMAKE_COMMAND, {"--install", QW_BUILD_FOLDER, "--prefix", prefix.path().string()});
  const fs::path installed = prefix / "bin" / fs::path(QW_LAUNCHER_PROGRAM).filename();
  // The debug data is expected beside the built program, under its name with .debug appended.
  const fs::path debug_data = fs::path(QW_LAUNCHER_PROGRAM).string() + ".debug";
  ASSERT_TRUE(fs::exists(installed));
  ASSERT_TRUE(fs::exists(debug_data));

  std::vector<std::string> sections = section_names(installed);
  ASSERT_TRUE(has(sections, ".text"));
  // The installed copy must have no DWARF sections and no symbol table.
  for (const char* gone : {".debug_info", ".debug_line", ".symtab"}) {
    EXPECT_FALSE(has(sections, gone)) << gone;
  }
  EXPECT_TRUE(has(sections, ".gnu_debuglink"));
  // The debug link section must name the .debug file.
  std::string debug_link = output_of("readelf", {"--string-dump=.gnu_debuglink", installed.string()});
  EXPECT_NE(debug_link.find(debug_data.filename().string()), std::string::npos) << debug_link;
  EXPECT_TRUE(has(section_names(debug_data), ".debug_info"));
  EXPECT_FALSE(build_id(installed).empty());
  // The same build ID in the installed, built and debug files ties the stripped copy to its debug
  // data.
  EXPECT_EQ(build_id(installed), build_id(QW_LAUNCHER_PROGRAM));
  EXPECT_EQ(build_id(debug_data), build_id(installed));
  // Stripping must leave the installed copy smaller than the built program.
  EXPECT_LT(fs::file_size(installed), fs::file_size(QW_LAUNCHER_PROGRAM));
}

}  // namespace
}  // namespace qw::shell

#endif  // QW_LAUNCHER_PROGRAM
