#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace qw::shell {
namespace {

using nlohmann::json;
using qw::testing::IsolatedDataHome;
using qw::testing::lines_of;
using qw::testing::run_with_input;

// Runs the driver as a real process; the answers by their id's text.
struct DriverRun {
  int exit_code = -1;
  std::vector<json> lines;

  const json& answer_for(const json& id) const {
    for (const auto& line : lines) {
      if (line.contains("id") && line["id"] == id) return line;
    }
    static const json none;
    return none;
  }
};

DriverRun run_driver(const std::string& input, const std::vector<std::string>& arguments = {}) {
  auto run = run_with_input(QW_HEADLESS_DRIVER, arguments, input);
  EXPECT_TRUE(run.ok()) << (run.ok() ? "" : run.error());
  DriverRun result;
  if (!run.ok()) return result;
  EXPECT_EQ(run->standard_error, "");
  result.exit_code = run->exit_code;
  for (const auto& line : lines_of(run->standard_output)) result.lines.push_back(json::parse(line));
  return result;
}

TEST(HeadlessDriver, AnswersEveryRequestLineWithItsIdAndExitsAtTheEndOfInput) {
  IsolatedDataHome home;
  std::string input =
      R"({"id":1,"cmd":"record_frontend_error","args":{"message":"m","source":"s","line":1,"column":2,"stack":""}})"
      "\n"
      R"({"id":"two","cmd":"launch_Game","args":{}})"
      "\n\n"
      R"({"id":3,"cmd":"record_frontend_error","args":{"message":"m","source":"s","line":-1,"column":2,"stack":""}})"
      "\n"
      "not json\n"
      R"({"id":5,"cmd":"open_install_folder","args":{"installDir":"  "}})";  // no final line feed
  DriverRun run = run_driver(input);
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 5u);
  EXPECT_EQ(run.answer_for(1), json::parse(R"({"id":1,"ok":null})"));
  EXPECT_EQ(run.answer_for("two"), json::parse(R"({"id":"two","error":"command `launch_Game` not found"})"));
  EXPECT_EQ(run.answer_for(3)["error"],
            "invalid args `line` for command `record_frontend_error`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(run.answer_for(nullptr)["error"], "invalid request line: expected ident at line 1 column 2");
  EXPECT_EQ(run.answer_for(5)["error"], "Сначала выберите папку установки");
  EXPECT_NE(qw::testing::read_file(home.data_dir() / "logs" / "launcher.log").find("frontend_error message=m"),
            std::string::npos);
}

TEST(HeadlessDriver, RefusesAnUnknownOption) {
  auto run = run_with_input(QW_HEADLESS_DRIVER, {"--window"}, "");
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 2);
  EXPECT_NE(run->standard_error.find("usage:"), std::string::npos);
}

}  // namespace
}  // namespace qw::shell
