// A large file that Debian's nginx sends at a player's pace: the per-file
// download's bar and message move every second while it arrives, not only
// once it is in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "install/file_update.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_folder.hpp"
#include "update_test_support.hpp"

namespace qw::install {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;
// Five seconds for the large file: a bar that waited for the file would sit
// still for all of them.
constexpr std::size_t kRate = kMiB;
constexpr std::size_t kLargeBytes = 5 * kMiB;

TEST(NginxProgress, ARateLimitedLargeFileMovesTheBarInEverySecond) {
  if (!qw::testing::NginxServer::program()) GTEST_SKIP() << qw::testing::NginxServer::missing_text();
  qw::testing::IsolatedDataHome home;
  qw::testing::NoProxyEnvironment no_proxy;
  qw::testing::NginxServer nginx({{"/slow/", kRate, false}});
  const std::string large(kLargeBytes, 'L');
  nginx.put("/slow/files/data/big.bin", large);
  nginx.put("/slow/files/game.exe", "exe");
  nginx.put("/slow/files/readme.txt", "read me");
  manifest::FileManifest files{nginx.url("/slow/files/"),
                               {testing::file_entry("game.exe", "exe"), testing::file_entry("data/big.bin", large),
                                testing::file_entry("readme.txt", "read me")}};
  qw::testing::TempFolder cache;
  qw::testing::TempFolder game;
  testing::RecordingSink sink;

  const auto started = Clock::now();
  ASSERT_TRUE(download_missing_files(sink, cache.path(), game.path(), files, files.files).ok());
  std::vector<testing::ProgressEvent> downloads;
  for (const auto& e : sink.events()) {
    if (e.phase == "download") downloads.push_back(e);
  }
  ASSERT_FALSE(downloads.empty());
  ASSERT_EQ(downloads.back(), testing::event("download", 82, "Скачивание файлов: 3/3"));
  const auto finished = downloads.back().at;
  // The limit held: without it there would be no second to look at.
  ASSERT_GE(finished - started, std::chrono::seconds(4)) << "nginx did not hold the rate";

  // Every whole second from the start until the large file was in saw an event.
  for (auto window = started; window + std::chrono::seconds(1) <= finished; window += std::chrono::seconds(1)) {
    std::size_t in_window = 0;
    for (const auto& e : downloads) in_window += e.at >= window && e.at < window + std::chrono::seconds(1) ? 1 : 0;
    EXPECT_GE(in_window, 1u) << "no progress in the second from "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(window - started).count()
                             << " ms on";
  }
  std::size_t with_bytes = 0;
  for (const auto& e : downloads) with_bytes += e.message.find(" из 5,0 МБ") != std::string::npos ? 1 : 0;
  EXPECT_GE(with_bytes, 4u);
}

}  // namespace
}  // namespace qw::install
