/*
 * Runs a copy of the headless driver through a self-update. The local publisher serves a new
 * build, the driver saves it in its cache, answers, exits with status zero, and hands over. The
 * new build then replaces the copied program and starts. OpenInput keeps standard input open
 * through a FIFO, so the run ends only if the driver ends itself, and timeout bounds the run at 60
 * s. The test checks the answer lines, the progress messages, the replaced file, the cached file
 * and the log line.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "state/data_folder.hpp"
#include "state/sha256.hpp"
#include "support/child_process.hpp"
#include "support/log_lines.hpp"
#include "support/publisher_server.hpp"
#include "support/stand_in_record.hpp"
#include "support/temp_folder.hpp"

namespace qw::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qw::testing::read_file;

// Standard input that stays open: the driver must end on its own.
class OpenInput {
 public:
  // Creates the FIFO. A failed mkfifo or open is reported without stopping, and the object is left
  // with whatever fd open returned.
  explicit OpenInput(fs::path fifo) : fifo_(std::move(fifo)) {
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    // Read and write: opening never blocks, and a writer stays for the driver's whole run.
    fd_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
  }
  // This closes the last writer, the only thing that would give the driver end of file. It happens
  // after the run.
  ~OpenInput() { ::close(fd_); }
  void write_line(const std::string& line) {
    std::string text = line + "\n";
    EXPECT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  const fs::path& path() const { return fifo_; }

 private:
  fs::path fifo_;
  int fd_ = -1;
};

TEST(HeadlessDriverSelfUpdate, AnswersNullEndsWithZeroAndTheHandOverPutsTheNewBuildInPlace) {
  qw::testing::IsolatedDataHome home;
  qw::testing::NoProxyEnvironment no_proxy;
  qw::testing::PublisherServer server;
  qw::testing::TempFolder root;
  // The hand-over replaces the running program: run a copy of the driver.
  fs::path program = root / "Quenwick's Launcher" / "quenwick-launcher-headless";
  fs::create_directories(program.parent_path());
  fs::copy_file(QW_HEADLESS_DRIVER, program);
  // The served build is another program's bytes with a trailing version line. Its hash and size go
  // into the update record.
  std::string new_build = read_file(QW_STAND_IN_PROGRAM) + "\nversion 2.0.0\n";
  qw::testing::ServedResponse response;
  response.body = new_build;
  server.serve("/files/QuenwickLauncher-2.0", response);
  fs::path record = root / "record";
  qw::testing::ScopedEnvironment record_variable("QW_STAND_IN_RECORD", record.string());

  // Hash and size match the served body exactly, so the download passes its check.
  json update = {{"version", "2.0.0"},
                 {"downloadUrl", server.url("/files/QuenwickLauncher-2.0")},
                 {"sha256", state::sha256_hex(new_build)},
                 {"size", new_build.size()},
                 {"required", false}};
  OpenInput input(root / "input");
  input.write_line(json{{"id", 1}, {"cmd", "download_launcher_update"}, {"args", {{"update", update}}}}.dump());
  auto run = platform::run_and_capture(
      "sh", {"-c", "exec timeout 60 \"$0\" < \"$1\"", program.string(), input.path().string()});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 0);

  std::vector<json> lines;
  for (const auto& line : qw::testing::lines_of(run->standard_output)) {
    // Parses without exceptions, so any line that is not JSON fails with its text shown.
    auto parsed = json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "not a driver line: " << line;
    lines.push_back(parsed);
  }
  ASSERT_FALSE(lines.empty());
  // The answer is the last line, after the progress events.
  EXPECT_EQ(lines.back(), json::parse(R"({"id":1,"ok":null})"));
  std::vector<std::string> update_messages;
  for (const auto& line : lines) {
    if (line.contains("event") && line["payload"]["phase"] == "launcher-update") {
      update_messages.push_back(line["payload"]["message"]);
    }
  }
  EXPECT_EQ(update_messages,
            (std::vector<std::string>{"Запускаем обновление лаунчера", "Лаунчер обновляется до 2.0.0"}));

  // Waits up to 15 s for the replaced program to record a start with no arguments.
  auto started = qw::testing::wait_for_stand_in_event(record, "start args=0", 15s);
  ASSERT_TRUE(started) << "the new build was not started";
  // The copied program's file now holds the new build, and the cache keeps the downloaded copy.
  EXPECT_EQ(read_file(program), new_build);
  fs::path cache_file = home.data_dir() / "Cache" / "QuenwickLauncher-2.0";
  EXPECT_EQ(read_file(cache_file), new_build);
  auto messages = qw::testing::logged_messages(home.data_dir());
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "download_launcher_update_self_update_scheduled version=2.0.0 payload=" + cache_file.string()),
            messages.end());
}

}  // namespace
}  // namespace qw::shell
