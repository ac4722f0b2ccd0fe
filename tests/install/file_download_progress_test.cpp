#include "install/file_download_progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/recording_sink.hpp"

namespace qw::install {
namespace {

using qw::testing::event;
using qw::testing::ProgressEvent;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * kKiB;
constexpr std::uint64_t kGiB = kMiB * kKiB;

TEST(ReceivedOfTotalText, WritesBothCountsInTheTotalsUnitWithADecimalComma) {
  struct Case {
    std::uint64_t received, total;
    std::string text;
  };
  const std::vector<Case> cases = {
      {12'897'485, 20 * kMiB, "12,3 из 20,0 МБ"},
      {0, 20 * kMiB, "0,0 из 20,0 МБ"},
      // Rounded down: the last byte missing is not shown as all of it.
      {20 * kMiB - 1, 20 * kMiB, "19,9 из 20,0 МБ"},
      // The total to the nearest tenth, as the page writes sizes.
      {20 * kMiB, 20 * kMiB + 96 * kMiB / 100, "20,0 из 21,0 МБ"},
      {512, 1000, "512 из 1000 Б"},
      // A unit is taken only above its size, as on the page: 1024 B, 1024,0 KB.
      {1000, 1024, "1000 из 1024 Б"},
      {1536, 2048, "1,5 из 2,0 КБ"},
      {kMiB, kMiB, "1024,0 из 1024,0 КБ"},
      {kGiB + kGiB / 4, 2 * kGiB, "1,25 из 2,00 ГБ"},
      {kGiB, kGiB, "1024,0 из 1024,0 МБ"},
      {std::numeric_limits<std::uint64_t>::max() / 2, std::numeric_limits<std::uint64_t>::max(),
       "8589934591,99 из 17179869184,00 ГБ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(received_of_total_text(c.received, c.total), c.text) << c.received << " of " << c.total;
  }
}

// Three files: the finished-file events are 28, 46, 64 and 82.
TEST(FileDownloadProgress, ByteEventsMoveBetweenTheFinishedFilesEventsAndNeverBack) {
  qw::testing::RecordingSink sink;
  FileDownloadProgress progress(sink, 3, std::chrono::milliseconds(0));
  ASSERT_TRUE(progress.bytes_arrived(50, 100).ok());
  ASSERT_TRUE(progress.bytes_arrived(50, 100).ok());  // nothing new: no event
  // A file joins the ones in progress: the share falls, the bar stays.
  ASSERT_TRUE(progress.bytes_arrived(60, 300).ok());
  ASSERT_TRUE(progress.file_finished(1).ok());
  ASSERT_TRUE(progress.bytes_arrived(0, 100).ok());    // nothing received yet
  ASSERT_TRUE(progress.bytes_arrived(100, 100).ok());  // all in: the finished-file event follows
  ASSERT_TRUE(progress.bytes_arrived(99, 100).ok());
  ASSERT_TRUE(progress.file_finished(2).ok());
  ASSERT_TRUE(progress.file_finished(3).ok());
  ASSERT_TRUE(progress.bytes_arrived(10, 100).ok());  // every file finished
  EXPECT_EQ(sink.events(), (std::vector<ProgressEvent>{
                               event("download", 37, "Скачивание файлов: 0/3 · 50 из 100 Б"),
                               event("download", 37, "Скачивание файлов: 0/3 · 60 из 300 Б"),
                               event("download", 46, "Скачивание файлов: 1/3"),
                               event("download", 63, "Скачивание файлов: 1/3 · 99 из 100 Б"),
                               event("download", 64, "Скачивание файлов: 2/3"),
                               event("download", 82, "Скачивание файлов: 3/3"),
                           }));
}

TEST(FileDownloadProgress, ByteEventsWaitTheSpacingAfterAnyEventAndAFailedOneEndsTheCall) {
  qw::testing::RecordingSink sink;
  FileDownloadProgress progress(sink, 2, std::chrono::hours(1));
  ASSERT_TRUE(progress.bytes_arrived(5, 10).ok());  // within the spacing of the start
  ASSERT_TRUE(progress.file_finished(1).ok());      // finished files are never held back
  ASSERT_TRUE(progress.bytes_arrived(5, 10).ok());
  EXPECT_EQ(sink.events(), std::vector<ProgressEvent>{event("download", 55, "Скачивание файлов: 1/2")});

  FileDownloadProgress prompt(sink, 2, std::chrono::milliseconds(0));
  sink.fail_with("window closed");
  auto sent = prompt.bytes_arrived(5, 10);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "window closed");
}

}  // namespace
}  // namespace qw::install
