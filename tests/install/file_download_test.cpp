/*
 * Runs download_missing_files against a local publisher server, a temporary cache folder and a
 * temporary game folder. Each test first serves chosen responses (plain, failing, held, delayed,
 * paced, stalled or redirecting) and builds a file manifest whose base URL points at that server.
 * It then runs the download through the fixture and checks four things: the files in the game
 * folder and cache, the progress events the recording sink collected, the requests the server saw,
 * and the log lines written under an isolated data home. Tests that must watch a download while it
 * is still running call it on a second thread and hold the server's answers until they release
 * them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "install/file_download_progress.hpp"
#include "install/file_update.hpp"
#include "state/state.hpp"
#include "support/log_lines.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"
#include "update_test_support.hpp"

namespace qw::install {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qw::testing::read_file;
using qw::testing::ServedResponse;
using qw::testing::write_file;
using testing::body;
using testing::event;
using testing::file_entry;

// Builds a response with the given HTTP status and a fixed body; placed in a sequence, for example
// status(404), it makes that one attempt fail.
ServedResponse status(int code) {
  ServedResponse response;
  response.status = code;
  response.body = "error page";
  return response;
}

// Keeps the log lines that begin with key, in logged order, so a test can count one kind of line
// (such as download_attempt_error) among everything else the download writes.
std::vector<std::string> lines_starting(const std::vector<std::string>& lines, std::string_view key) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.starts_with(key)) found.push_back(line);
  }
  return found;
}

// Each test gets its own data home, server, folders and sink; a test may change options_ (for
// example the stall time) before calling download.
class FileDownloadTest : public ::testing::Test {
 protected:
  manifest::FileManifest file_manifest(std::vector<manifest::FileEntry> files) const {
    // The base URL ends in "/" so entry keys resolve beneath /client/1.2/; without it the last
    // segment is replaced, as the sources test shows.
    return {server_.url("/client/1.2/"), std::move(files)};
  }
  Status download(const manifest::FileManifest& manifest, const std::vector<manifest::FileEntry>& entries) {
    // entries may be fewer than manifest.files, which lets a test keep a manifest's base URL while
    // asking for other entries.
    return download_missing_files(sink_, cache_.path(), game_.path(), manifest, entries, options_);
  }
  Status download_all(const manifest::FileManifest& manifest) { return download(manifest, manifest.files); }
  fs::path cache_entry(const manifest::FileEntry& entry) const {
    // Built with update_cache_name from the digest and path, so a test can seed or read the same
    // cache entry the download uses.
    return cache_ / update_cache_name(entry.sha256, entry.path);
  }
  // Reads back only what was logged under this test's isolated data home.
  std::vector<std::string> log() const { return qw::testing::logged_messages(home_.data_dir()); }

  qw::testing::IsolatedDataHome home_;
  qw::testing::NoProxyEnvironment no_proxy_;
  qw::testing::PublisherServer server_;
  qw::testing::TempFolder cache_;
  qw::testing::TempFolder game_;
  testing::RecordingSink sink_;
  FileUpdateOptions options_;
};

// Sizes are 3 + 2 + 0 = 5 bytes, the bytes=5 in the start log line; the empty file still counts as
// one finished file.
TEST_F(FileDownloadTest, FetchesIntoTheCacheThenAppliesWithProgressAndLogLines) {
  server_.serve("/client/1.2/bin/a.dll", body("aaa"));
  server_.serve("/client/1.2/b.txt", body("bb"));
  server_.serve("/client/1.2/empty.dat", body(""));
  auto manifest =
      file_manifest({file_entry("bin/a.dll", "aaa"), file_entry("b.txt", "bb"), file_entry("empty.dat", "")});
  ASSERT_TRUE(download_all(manifest).ok());

  EXPECT_EQ(read_file(game_ / "bin" / "a.dll"), "aaa");
  EXPECT_EQ(read_file(game_ / "empty.dat"), "");
  EXPECT_EQ(read_file(cache_entry(manifest.files[1])), "bb");
  auto events = sink_.events();
  // Only the first three events and the last one are pinned: the finished-file events 1/3, 2/3 and
  // 3/3 at 46, 64 and 82, then the verify event at 88.
  ASSERT_GE(events.size(), 3u);
  const std::vector<testing::ProgressEvent> downloads(events.begin(), events.begin() + 3);
  const std::vector<testing::ProgressEvent> expected = {event("download", 46, "Скачивание файлов: 1/3"),
                                                        event("download", 64, "Скачивание файлов: 2/3"),
                                                        event("download", 82, "Скачивание файлов: 3/3")};
  EXPECT_EQ(downloads, expected);
  EXPECT_EQ(events.back(), event("verify", 88, "Проверяем скачанные файлы"));
  const std::vector<std::string> expected_log = {
      "download_missing_files_start install_dir=" + game_.path().string() + " count=3 bytes=5",
      "download_missing_files_progress done=3 total=3", "download_missing_files_done count=3"};
  // The log must hold exactly these three lines, so any extra per-file line written on success
  // would fail the test.
  EXPECT_EQ(log(), expected_log);
}

// The cached a.txt still matches its digest, so it is taken from the cache with no request, while
// b.txt's cache entry does not match and is fetched once.
TEST_F(FileDownloadTest, ACacheEntryThatStillHashesRightIsReusedWithoutARequest) {
  auto manifest = file_manifest({file_entry("a.txt", "aaa"), file_entry("b.txt", "bbb")});
  write_file(cache_entry(manifest.files[0]), "aaa");
  write_file(cache_entry(manifest.files[1]), "stale");  // hashes wrong: fetched again
  server_.serve("/client/1.2/b.txt", body("bbb"));
  ASSERT_TRUE(download_all(manifest).ok());
  EXPECT_EQ(server_.request_count("/client/1.2/a.txt"), 0u);
  EXPECT_EQ(server_.request_count("/client/1.2/b.txt"), 1u);
  EXPECT_EQ(read_file(game_ / "a.txt"), "aaa");
  EXPECT_EQ(read_file(game_ / "b.txt"), "bbb");
  // The reused file still sends a finished-file event: 1 of 2 files gives 28 + 54 * 1 / 2 = 55.
  EXPECT_EQ(sink_.events()[0], event("download", 55, "Скачивание файлов: 1/2"));
  EXPECT_EQ(log().size(), 3u);  // start, progress, done: the reuse writes nothing
}

// The first three answers fail and the fourth succeeds, so the download pauses three times before
// it gets the file.
TEST_F(FileDownloadTest, FailedAttemptsAreRetriedAfterGrowingPauses) {
  server_.serve_sequence("/client/1.2/a.txt", {status(404), status(404), status(503), body("aaa")});
  auto manifest = file_manifest({file_entry("a.txt", "aaa")});
  auto started = Clock::now();
  ASSERT_TRUE(download_all(manifest).ok());
  // Three pauses of 250, 500 and 750 ms make 1500 ms, a lower bound on the elapsed time.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(250 + 500 + 750));
  EXPECT_EQ(read_file(game_ / "a.txt"), "aaa");
  // Each failed attempt logs its number out of 4, the source URL and the error, whose text itself
  // begins with the URL.
  auto attempts = lines_starting(log(), "download_attempt_error");
  ASSERT_EQ(attempts.size(), 3u);
  const std::string source = server_.url("/client/1.2/a.txt");
  EXPECT_EQ(attempts[0], "download_attempt_error attempt=1/4 source=" + source + " err=" + source +
                             ": HTTP status 404 Not Found for url " + source);
  EXPECT_EQ(attempts[2], "download_attempt_error attempt=3/4 source=" + source + " err=" + source +
                             ": HTTP status 503 Service Unavailable for url " + source);
}

// Nothing is served at this path, so every attempt gets a 404; after the fourth the call fails
// with the key, the last error and the attempt count.
TEST_F(FileDownloadTest, FourFailedAttemptsEndTheCallNamingTheKeyAndTheLastError) {
  auto manifest = file_manifest({file_entry("sub/gone.txt", "x")});
  auto status = download_all(manifest);
  ASSERT_FALSE(status.ok());
  const std::string source = server_.url("/client/1.2/sub/gone.txt");
  EXPECT_EQ(status.error(), "Не удалось скачать sub/gone.txt: " + source + ": HTTP status 404 Not Found for url " +
                                source + " (после 4 попыток)");
  EXPECT_EQ(server_.request_count("/client/1.2/sub/gone.txt"), 4u);
  EXPECT_EQ(lines_starting(log(), "download_attempt_error").size(), 4u);
  // A failed call never writes the done line.
  EXPECT_TRUE(lines_starting(log(), "download_missing_files_done").empty());
}

// Both keys answer 302 to the mirror, so whether a download succeeds depends only on the mirror's
// answer.
TEST_F(FileDownloadTest, AFileBehindARedirectIsJudgedByTheTargetsStatus) {
  ServedResponse moved;
  moved.status = 302;
  moved.redirect_to = server_.url("/mirror/a.txt");
  server_.serve("/client/1.2/a.txt", moved);
  server_.serve("/client/1.2/gone.txt", moved);
  auto present = file_manifest({file_entry("a.txt", "aaa")});
  server_.serve("/mirror/a.txt", body("aaa"));
  ASSERT_TRUE(download_all(present).ok());
  EXPECT_EQ(read_file(game_ / "a.txt"), "aaa");

  // Once the mirror answers 404, every attempt through the redirect fails, and the error names the
  // original source and then the mirror's URL.
  server_.serve("/mirror/a.txt", status(404));
  auto missing = file_manifest({file_entry("gone.txt", "x")});
  auto failed = download_all(missing);
  ASSERT_FALSE(failed.ok());
  const std::string source = server_.url("/client/1.2/gone.txt");
  EXPECT_EQ(failed.error(), "Не удалось скачать gone.txt: " + source + ": HTTP status 404 Not Found for url " +
                                server_.url("/mirror/a.txt") + " (после 4 попыток)");
}

// A digest mismatch is not retried: there is one request, the fetched data does not stay in the
// cache, and the game file keeps its old content.
TEST_F(FileDownloadTest, AWrongDigestFailsAtOnceAndDeletesThePartialFile) {
  server_.serve("/client/1.2/a.txt", body("not it"));
  auto manifest = file_manifest({file_entry("a.txt", "aaa")});
  write_file(game_ / "a.txt", "old");
  auto status = download_all(manifest);
  ASSERT_FALSE(status.ok());
  const std::string expected = manifest.files[0].sha256;
  const std::string actual = state::sha256_hex("not it");
  EXPECT_EQ(status.error(),
            "Файл клиента не прошёл проверку: a.txt (ожидали " + expected + ", получили " + actual + ")");
  EXPECT_EQ(server_.request_count("/client/1.2/a.txt"), 1u);
  EXPECT_EQ(lines_starting(log(), "manifest_file_sha_error"),
            std::vector<std::string>{"manifest_file_sha_error path=a.txt expected=" + expected + " actual=" + actual +
                                     " source=" + server_.url("/client/1.2/a.txt")});
  EXPECT_TRUE(fs::is_empty(cache_.path()));
  EXPECT_EQ(read_file(game_ / "a.txt"), "old");
}

// f1 is answered at once and f2 to f6 are held; with at most four fetches in flight, f6 can start
// only when one of f2 to f5 ends, so failing f3 first must stop the call before f6 is ever
// requested.
TEST_F(FileDownloadTest, AtMostFourFetchesRunAndTheFirstFailureAbandonsTheRest) {
  std::vector<manifest::FileEntry> files;
  for (int i = 1; i <= 6; ++i) {
    std::string name = "f" + std::to_string(i) + ".txt";
    files.push_back(file_entry(name, "content " + name));
    ServedResponse response = body(i == 3 ? "wrong" : "content " + name);
    response.held = i != 1;
    server_.serve("/client/1.2/" + name, response);
  }
  auto manifest = file_manifest(files);
  Status status;
  // status is written on the thread and read only after join, which orders the two accesses.
  std::thread call([&] { status = download_all(manifest); });
  // f1 done, f2 to f5 held: all four must have reached the server before f3 fails.
  for (const char* held : {"f2.txt", "f3.txt", "f4.txt", "f5.txt"}) {
    server_.wait_for_requests(std::string("/client/1.2/") + held, 1);
  }
  // Only f3 is released; its wrong body fails the digest check and ends the call while f2, f4 and
  // f5 are still held.
  server_.release_held("/client/1.2/f3.txt");
  call.join();
  // The remaining held answers are released only after the call has returned, so they cannot
  // affect the result being checked.
  server_.release_held();
  // Counted once the download has ended, so nothing it does later can be missed.
  EXPECT_EQ(server_.requests().size(), 5u);

  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().starts_with("Файл клиента не прошёл проверку: f3.txt")) << status.error();
  EXPECT_EQ(server_.request_count("/client/1.2/f6.txt"), 0u);
  // A peak of exactly 4 shows the limit was both reached and never exceeded.
  EXPECT_EQ(server_.peak_in_flight(), 4u);
  EXPECT_EQ(read_file(cache_entry(files[0])), "content f1.txt");  // fetched files stay in the cache
  EXPECT_TRUE(fs::is_empty(game_.path()));                        // nothing applied
}

TEST_F(FileDownloadTest, ARetryPauseDoesNotHoldUpTheOtherTransfers) {
  // slow.txt fails three times and so pauses 250, 500 and 750 ms before its fourth attempt;
  // quick.txt is answered after 100 ms. A pause that blocked the transfers would hold
  // quick.txt's answer until slow.txt's last attempt, so both would finish together.
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "compares finishing times, which ThreadSanitizer's slowdown on a loaded machine blurs";
#endif
  server_.serve_sequence("/client/1.2/slow.txt", {status(500), status(500), status(500), body("s")});
  ServedResponse delayed = body("q");
  delayed.delay = std::chrono::milliseconds(100);
  server_.serve("/client/1.2/quick.txt", delayed);
  auto manifest = file_manifest({file_entry("slow.txt", "s"), file_entry("quick.txt", "q")});
  ASSERT_TRUE(download_all(manifest).ok());
  // The first two events are the finished-file events in finishing order, whichever file each
  // belongs to; a gap over 600 ms means quick.txt finished while slow.txt was still pausing.
  auto first = sink_.events().at(0);
  auto second = sink_.events().at(1);
  EXPECT_EQ(first.message, "Скачивание файлов: 1/2");
  EXPECT_EQ(second.message, "Скачивание файлов: 2/2");
  EXPECT_GT(second.at - first.at, std::chrono::milliseconds(600));
}

// Three sources: a blank entry URL ("   ") falls back to the base URL, an entry URL is used as it
// stands, and the base without a final "/" resolves bin/a.dll to /client/bin/a.dll.
TEST_F(FileDownloadTest, SourcesComeFromTheEntryUrlOrTheBaseUrlResolvedWithTheKey) {
  server_.serve("/client/bin/a.dll", body("a"));
  server_.serve("/direct/x", body("b"));
  server_.serve("/client/q.txt", body("c"));
  manifest::FileManifest manifest{server_.url("/client/1.2"),  // no final "/": the last segment goes
                                  {file_entry("bin/a.dll", "a", "   "),
                                   file_entry("b.txt", "b", server_.url("/direct/x")), file_entry("q.txt?v=2", "c")}};
  ASSERT_TRUE(download_all(manifest).ok());
  EXPECT_EQ(read_file(game_ / "b.txt"), "b");
  EXPECT_EQ(read_file(game_ / "q.txt?v=2"), "c");  // the "?" starts the query of the request
  // Exactly three requests, so the entry with its own URL did not also hit the base URL.
  EXPECT_EQ(server_.requests().size(), 3u);

  // new.txt has no URL of its own, so its source needs the base URL, which does not parse, and the
  // call fails.
  manifest.base_url = "not a url";
  auto status = download(manifest, {file_entry("new.txt", "n")});
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().starts_with("fileManifest baseUrl неверный: ")) << status.error();
}

TEST_F(FileDownloadTest, LocalSourcesAreCopiedOnceAndCheckedLikeDownloads) {
  qw::testing::TempFolder source;
  write_file(source / "files" / "a.txt", "local a");
  write_file(source / "direct.bin", "local b");
  manifest::FileManifest manifest{
      "file://" + (source / "files").string() + "/",
      {file_entry("a.txt", "local a"), file_entry("b.bin", "local b", (source / "direct.bin").string())}};
  ASSERT_TRUE(download_all(manifest).ok());
  EXPECT_EQ(read_file(game_ / "a.txt"), "local a");
  EXPECT_EQ(read_file(game_ / "b.bin"), "local b");

  // The listed digest is that of "other content", so the local a.txt fails the same check a
  // download would.
  auto wrong = download(manifest, {file_entry("a.txt", "other content")});
  ASSERT_FALSE(wrong.ok());
  EXPECT_TRUE(wrong.error().starts_with("Файл клиента не прошёл проверку: a.txt")) << wrong.error();
}

// Local copies run ahead of their turn on several threads; what the call
// reports stays that of the list's order: the first failing entry's message
// and log line, and nothing of a later failure.
TEST_F(FileDownloadTest, ALongListOfLocalSourcesIsTakenInListOrderUpToItsFirstFailure) {
  // 300 entries; f150 and f200 are the two listed with wrong digests, so only f150, the first in
  // list order, may be reported.
  constexpr int kEntries = 300;
  qw::testing::TempFolder source;
  std::vector<manifest::FileEntry> files;
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    write_file(source / name, "local " + name);
    // f150 and f200 are listed with a digest their files do not have.
    files.push_back(file_entry(name, i == 150 || i == 200 ? "other" : "local " + name));
  }
  manifest::FileManifest manifest{"file://" + source.path().string() + "/", files};
  // What an earlier run left: a stale cache entry, a partial file with its resume record.
  write_file(cache_entry(files[10]), "stale");
  // A partial download lives next to the cache entry with a ".download" suffix, and its resume
  // record adds ".resume".
  const fs::path partial = cache_ / (update_cache_name(files[20].sha256, "f20.txt") + ".download");
  write_file(partial, "half");
  write_file(fs::path(partial.string() + ".resume"), "{}");

  // The call fails at f150 even though f200, also wrong, may already have been copied ahead of its
  // turn.
  auto status = download_all(manifest);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().starts_with("Файл клиента не прошёл проверку: f150.txt (ожидали ")) << status.error();
  auto sha_errors = lines_starting(log(), "manifest_file_sha_error");
  ASSERT_EQ(sha_errors.size(), 1u);
  EXPECT_TRUE(sha_errors[0].starts_with("manifest_file_sha_error path=f150.txt ")) << sha_errors[0];
  // Only one progress line, at done=100, although 150 files finished before the failure.
  EXPECT_EQ(lines_starting(log(), "download_missing_files_progress"),
            std::vector<std::string>{"download_missing_files_progress done=100 total=300"});
  // One finished-file event for each of f0 to f149 and none for any entry after the failing one.
  ASSERT_EQ(sink_.events().size(), 150u);
  EXPECT_EQ(sink_.events().back().message, "Скачивание файлов: 150/300");
  // Every file before the failure is in the cache with its right content, including f10, whose
  // stale entry was replaced.
  for (int i = 0; i < 150; ++i) {
    ASSERT_EQ(read_file(cache_entry(files[i])), "local " + files[i].path) << i;
  }
  // The leftover partial file and its resume record are both removed by the run.
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(partial.string() + ".resume"));
  // The call failed, so nothing was applied to the game folder.
  EXPECT_TRUE(fs::is_empty(game_.path()));
}

TEST_F(FileDownloadTest, APathListedTwiceInALongListOfLocalSourcesEndsAsItsLastListing) {
  qw::testing::TempFolder source;
  std::vector<manifest::FileEntry> files;
  for (int i = 0; i < 64; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    write_file(source / name, name);
    files.push_back(file_entry(name, name));
  }
  write_file(source / "same.txt", "same");
  // Neighbours in the list, and the same entry again further on.
  files[15] = files[16] = files[40] = file_entry("same.txt", "same");
  // Entries 15, 16 and 40 all name same.txt with the same content, so the same cache entry is
  // produced more than once; f63 shows the whole list was still applied.
  ASSERT_TRUE(download_all({"file://" + source.path().string() + "/", files}).ok());
  EXPECT_EQ(read_file(game_ / "same.txt"), "same");
  EXPECT_EQ(read_file(cache_entry(files[15])), "same");
  EXPECT_EQ(read_file(game_ / "f63.txt"), "f63.txt");
}

// The server sends one byte and then stops, so each attempt can fail only by the stall timeout.
TEST_F(FileDownloadTest, AStalledServerFailsTheAttemptInsteadOfHangingTheUpdate) {
  ServedResponse stalled = body(std::string(1000, 's'));
  stalled.stall_after_bytes = 1;
  server_.serve("/client/1.2/a.txt", stalled);
  options_.limits.stall_time = std::chrono::seconds(1);  // the real bound is 60 s
  // With the stall time at 1 s, four attempts plus the retry pauses keep the test short.
  auto status = download_all(file_manifest({file_entry("a.txt", std::string(1000, 's'))}));
  ASSERT_FALSE(status.ok());
  // The timeout text is searched for rather than matched whole, since it sits inside the wrapped
  // download error.
  EXPECT_NE(status.error().find("Ошибка чтения ответа " + server_.url("/client/1.2/a.txt") + ": request timed out: "),
            std::string::npos)
      << status.error();
  // A stalled attempt is retried like any other failure, up to four requests.
  EXPECT_EQ(server_.request_count("/client/1.2/a.txt"), 4u);
}

// A file that takes seconds to arrive moves the bar and the message while
// it does; the finished-file events stay as they were.
TEST_F(FileDownloadTest, ALargeFileReportsItsBytesBetweenTheFinishedFilesEvents) {
  // Pacing at 1 MiB a second makes the 3 MiB big.bin take about three seconds, long enough for
  // byte events to appear between the finished-file events.
  constexpr std::size_t kMiB = 1024 * 1024;
  server_.limit_paced_rate(kMiB);
  ServedResponse paced = body(std::string(3 * kMiB, 'L'));
  paced.paced = true;
  server_.serve("/client/1.2/big.bin", paced);
  server_.serve("/client/1.2/a.txt", body("aaa"));
  server_.serve("/client/1.2/b.txt", body("bbb"));
  auto manifest = file_manifest(
      {file_entry("a.txt", "aaa"), file_entry("big.bin", std::string(3 * kMiB, 'L')), file_entry("b.txt", "bbb")});
  const auto started = Clock::now();
  ASSERT_TRUE(download_all(manifest).ok());
  const auto took = Clock::now() - started;

  std::vector<testing::ProgressEvent> finished;
  std::size_t byte_events = 0;
  int last_percent = 0;
  auto previous_at = Clock::time_point();
  // Byte events carry the finished count 0 to 3 out of 3 and the received size out of 3,0 MB with
  // one decimal; any other download event is a finished-file event.
  const std::regex byte_message("Скачивание файлов: ([0-3])/3 · [0-9],[0-9] из 3,0 МБ");
  for (const auto& e : sink_.events()) {
    // Stops at the first event of a later phase.
    if (e.phase != "download") break;
    EXPECT_GE(e.percent, last_percent) << e.message;
    last_percent = e.percent;
    std::smatch match;
    if (std::regex_match(e.message, match, byte_message)) {
      ++byte_events;
      // The finished count in a byte event must equal the number of finished-file events seen
      // before it.
      const auto done = static_cast<std::size_t>(std::stoi(match[1]));
      EXPECT_EQ(done, finished.size()) << e.message;
      // A byte event's percent lies between the finished-file events around it: with done=1,
      // between 28 + 54 * 1 / 3 = 46 and 28 + 54 * 2 / 3 = 64.
      EXPECT_GE(e.percent, 28 + 54 * static_cast<int>(done) / 3) << e.message;
      EXPECT_LE(e.percent, 28 + 54 * static_cast<int>(done + 1) / 3) << e.message;
      // A few a second at most (with room for the recording's own delay).
      if (previous_at != Clock::time_point()) {
        EXPECT_GE(e.at - previous_at, std::chrono::milliseconds(200));
      }
    } else {
      // Anything that is not a byte message is collected as a finished-file event.
      finished.push_back(e);
    }
    previous_at = e.at;
  }
  EXPECT_EQ(finished, (std::vector<testing::ProgressEvent>{event("download", 46, "Скачивание файлов: 1/3"),
                                                           event("download", 64, "Скачивание файлов: 2/3"),
                                                           event("download", 82, "Скачивание файлов: 3/3")}));
  // Three seconds of bytes at least, an event at most every quarter of one.
  EXPECT_GE(byte_events, 4u);
  EXPECT_LE(byte_events, static_cast<std::size_t>(took / kByteEventSpacing) + 1);
}

}  // namespace
}  // namespace qw::install
