// A full disk met by a whole install: while the download, the extraction or
// the application of files is under way. Each fails with the system's text;
// installed.json and settings.json stay whole, the cache keeps what was
// fetched, and the same install completes and verifies once there is room.
//
// The disk is a size-limited tmpfs where this machine lets the test mount
// one, and a file-size limit (RLIMIT_FSIZE) always, so that a machine that
// cannot mount still checks every step.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fault_test_support.hpp"
#include "install/install_pipeline.hpp"
#include "platform/system_error.hpp"
#include "state/sha256.hpp"
#include "support/file_size_limit.hpp"
#include "support/private_mounts.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"
#include "update_test_support.hpp"

namespace qw::install {
namespace {

namespace fs = std::filesystem;
using qw::testing::read_file;

// Room left when the disk fills: less than any large file of the client, so
// the step that writes one fails part-way.
constexpr std::uint64_t kRoomLeft = 32 * 1024;

// A tmpfs of a fixed size mounted at a folder for the object's life. The
// installs copy the test program into the game folder as its uninstaller,
// the new copy beside the old one until it is whole, so the disk is made
// twice that much larger than the client needs.
class SmallDisk {
 public:
  SmallDisk(const fs::path& folder, std::uint64_t bytes) : folder_(folder) {
    if (auto mounted = qw::testing::mount_small_disk(folder, bytes); !mounted) refusal_ = mounted.error();
  }
  ~SmallDisk() {
    if (!refusal_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::optional<std::string>& refusal() const { return refusal_; }

  // Takes all the free space but `room` with a file of its own.
  void fill_leaving(std::uint64_t room) {
    auto filled = qw::testing::fill_disk_leaving(filler_path(), room);
    ASSERT_TRUE(filled.ok()) << filled.error();
  }
  void free_space() { fs::remove(filler_path()); }

 private:
  fs::path filler_path() const { return folder_ / "filler"; }

  fs::path folder_;
  std::optional<std::string> refusal_;
};

// Records progress and, once, runs an action when the step of that message begins.
class StepSink : public testing::RecordingSink {
 public:
  StepSink(std::string message, std::function<void()> action)
      : message_(std::move(message)), action_(std::move(action)) {}
  Status emit(std::string_view event, std::string_view payload_json) override {
    if (action_ && nlohmann::json::parse(payload_json).value("message", "") == message_) {
      std::exchange(action_, nullptr)();
    }
    return RecordingSink::emit(event, payload_json);
  }

 private:
  std::string message_;
  std::function<void()> action_;
};

struct StepCase {
  Road road;
  std::string step;              // download, extraction or application
  std::string starting_message;  // the progress message that opens the step
};

const std::vector<StepCase>& steps() {
  static const std::vector<StepCase> cases = {
      {Road::FullPackage, "download", "Скачиваем пакет клиента"},
      {Road::FullPackage, "extraction", "Распаковываем клиент"},
      {Road::Patch, "download", "Скачиваем патч клиента"},
      {Road::Patch, "extraction", "Применяем патч клиента"},
      {Road::PerFile, "download", "Нужно скачать файлов: 2"},
      {Road::PerFile, "application", "Применяем обновление клиента"},
  };
  return cases;
}

// The way the disk runs out: filled from the step's start on, and room made again afterwards.
struct DiskLimit {
  std::function<void()> fill;
  std::function<void()> make_room;
  std::string text;  // the system's text for the failed write
};

// One road's client on a publisher of its own, with the data folder and the
// game folder side by side under one folder (the small disk when mounted).
class DiskScene {
 public:
  explicit DiskScene(Road road) : road_(road), client_(server_, road) {}

  const fs::path& disk_folder() const { return disk_folder_; }
  fs::path data_dir() const { return home_.data_dir(); }
  const fs::path& game() const { return game_; }
  const testing::PublishedClient& client() const { return client_; }
  qw::testing::PublisherServer& server() { return server_; }

  Result<state::InstalledState> install(const manifest::LauncherManifest& manifest, state::EventSink& sink) {
    return install_update(sink, manifest, game_.string());
  }
  // The download of the second version that the step depends on, once complete.
  fs::path downloaded_file() const {
    if (road_ == Road::PerFile) return {};
    return data_dir() / "Cache" / client_.update_road().download.cache_name;
  }
  // The per-file cache entries of the two files the second version changes.
  std::vector<fs::path> changed_cache_entries() const {
    std::vector<fs::path> entries;
    for (const auto& [name, content] : client_.second_files) {
      if (name != "game.exe") {
        entries.push_back(data_dir() / "Cache" / "files" / update_cache_name(state::sha256_hex(content), name));
      }
    }
    return entries;
  }

 private:
  Road road_;
  qw::testing::NoProxyEnvironment no_proxy_;
  qw::testing::IsolatedDataHome home_;
  fs::path disk_folder_ = home_.root() / "data";
  fs::path game_ = disk_folder_ / "Games" / "Quenwick";
  qw::testing::PublisherServer server_;
  testing::PublishedClient client_;
};

std::string expected_failure(const StepCase& c, const DiskScene& scene, const std::string& text) {
  if (c.step == "application") {
    return "Не удалось подготовить файл data/a.pak из кэша " + scene.changed_cache_entries()[0].string() + ": " + text;
  }
  return text;
}

// The whole case: the first version installed, the disk filled as the step
// begins, the failure checked, room made, the same install again.
void run_step_case(const StepCase& c, DiskScene& scene, const DiskLimit& limit) {
  testing::RecordingSink first_sink;
  ASSERT_TRUE(scene.install(scene.client().first, first_sink).ok());
  testing::save_settings_for(scene.data_dir(), scene.game());
  const auto state_before = testing::StateFiles::read(scene.data_dir());

  StepSink sink(c.starting_message, limit.fill);
  auto failed = scene.install(scene.client().second, sink);
  limit.make_room();
  ASSERT_FALSE(failed.ok()) << "the step did not run out of room";
  const std::string& error = failed.error();
  if (c.road == Road::PerFile && c.step == "download") {
    // Both files are fetched at once, and either may be the one that runs out first.
    EXPECT_TRUE(error.starts_with("Не удалось скачать data/")) << error;
    EXPECT_TRUE(error.ends_with(": " + limit.text + " (после 4 попыток)")) << error;
  } else {
    EXPECT_EQ(error, expected_failure(c, scene, limit.text));
  }
  testing::expect_state_files_whole(scene.data_dir(), state_before);

  // The cache keeps what was fetched: a part of the download, or the whole of it for the later steps.
  const bool downloaded = c.step != "download";
  const std::size_t requests_before_retry = scene.server().requests().size();
  if (c.road == Road::PerFile) {
    for (const auto& entry : scene.changed_cache_entries()) EXPECT_EQ(fs::exists(entry), downloaded) << entry;
    // Nothing was applied: the file is still the old one, and the copy that did not fit is gone.
    EXPECT_TRUE(read_file(scene.game() / "data/a.pak") == scene.client().first_files[1].second);
    EXPECT_FALSE(fs::exists(scene.game() / "data/a.pak.quenwick-tmp"));
  } else {
    fs::path partial = scene.downloaded_file();
    partial += ".download";
    if (downloaded) {
      auto digest = state::sha256_file_hex(scene.downloaded_file());
      EXPECT_TRUE(digest.ok() && *digest == state::sha256_hex(scene.client().faulted_body));
    } else {
      const std::string received = read_file(partial);
      EXPECT_FALSE(received.empty());
      EXPECT_TRUE(scene.client().faulted_body.starts_with(received));
    }
  }

  testing::RecordingSink retry_sink;
  auto retried = scene.install(scene.client().second, retry_sink);
  ASSERT_TRUE(retried.ok()) << retried.error();
  testing::expect_installed(scene.game(), scene.client().second, scene.client().second_files);
  if (downloaded) {
    EXPECT_EQ(scene.server().requests().size(), requests_before_retry) << "what was in the cache was fetched again";
  }
}

std::uint64_t program_size() { return fs::file_size("/proc/self/exe"); }

class DiskFaults : public ::testing::TestWithParam<StepCase> {};

TEST_P(DiskFaults, AFullFileSystemFailsTheStepWithTheSystemTextAndTheInstallCompletesOnceThereIsRoom) {
  DiskScene scene(GetParam().road);
  SmallDisk disk(scene.disk_folder(), 2 * program_size() + 8 * 1024 * 1024);
  if (disk.refusal()) {
    GTEST_SKIP() << "this machine does not let the test mount a size-limited tmpfs (" << *disk.refusal()
                 << "); the file-size-limit test covers the same step";
  }
  DiskLimit limit{[&] { disk.fill_leaving(kRoomLeft); }, [&] { disk.free_space(); },
                  platform::system_error_text(ENOSPC)};
  run_step_case(GetParam(), scene, limit);
}

TEST_P(DiskFaults, AFileSizeLimitFailsTheStepWithTheSystemTextAndTheInstallCompletesOnceLifted) {
  DiskScene scene(GetParam().road);
  std::unique_ptr<qw::testing::FileSizeLimit> size_limit;
  DiskLimit limit{[&] { size_limit = std::make_unique<qw::testing::FileSizeLimit>(kRoomLeft); },
                  [&] { size_limit.reset(); }, platform::system_error_text(EFBIG)};
  run_step_case(GetParam(), scene, limit);
}

// The last write of an install is the uninstaller copy, after installed.json
// already holds the new record: a disk that is full by then fails the install
// with the system's text and leaves the previous uninstaller whole, never a
// part of the new one; once there is room the same install completes.
TEST(DiskFaultsAtTheEnd, AFullDiskAtTheUninstallerCopyLeavesThePreviousUninstallerAndFailsTheInstall) {
  DiskScene scene(Road::FullPackage);
  SmallDisk disk(scene.disk_folder(), 2 * program_size() + 8 * 1024 * 1024);
  if (disk.refusal()) {
    GTEST_SKIP() << "this machine does not let the test mount a size-limited tmpfs (" << *disk.refusal() << ")";
  }
  testing::RecordingSink first_sink;
  ASSERT_TRUE(scene.install(scene.client().first, first_sink).ok());
  const fs::path uninstaller = scene.game() / "QuenwickGameUninstaller";
  const std::string program_digest = state::sha256_file_hex("/proc/self/exe").value();
  auto is_the_program = [&] {
    auto digest = state::sha256_file_hex(uninstaller);
    return digest.ok() && *digest == program_digest;
  };

  // The verification is the step before the record is saved; the record and
  // the device file still fit, the program does not.
  StepSink sink("Проверяем файлы клиента", [&] { disk.fill_leaving(kRoomLeft); });
  auto failed = scene.install(scene.client().second, sink);
  disk.free_space();
  ASSERT_FALSE(failed.ok()) << "the uninstaller copy did not run out of room";
  EXPECT_EQ(failed.error(), platform::system_error_text(ENOSPC));
  EXPECT_TRUE(is_the_program()) << "the previous uninstaller is broken";
  EXPECT_FALSE(fs::exists(scene.game() / "QuenwickGameUninstaller.quenwick-tmp"));
  EXPECT_TRUE(read_file(scene.data_dir() / "installed.json").find("\"2.0.0\"") != std::string::npos);

  testing::RecordingSink retry_sink;
  auto retried = scene.install(scene.client().second, retry_sink);
  ASSERT_TRUE(retried.ok()) << retried.error();
  testing::expect_installed(scene.game(), scene.client().second, scene.client().second_files);
  EXPECT_TRUE(is_the_program());
}

void PrintTo(const StepCase& c, std::ostream* out) { *out << testing::road_name(c.road) << " road, " << c.step; }

INSTANTIATE_TEST_SUITE_P(Steps, DiskFaults, ::testing::ValuesIn(steps()), [](const auto& info) {
  std::string road = testing::road_name(info.param.road);
  std::erase(road, ' ');
  std::erase(road, '-');
  return road + "_" + info.param.step;
});

}  // namespace
}  // namespace qw::install
