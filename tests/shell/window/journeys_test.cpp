// The player's journeys through the real launcher window under Xvfb, each
// from a fresh data folder and against the demo publisher on 127.0.0.1: what
// the page shows at every step (pressed as a player presses it) and what lies
// on disk afterwards. Screenshots of the key screens go to screenshot_folder().
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "journey_window.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "support/child_process.hpp"
#include "support/demo_release.hpp"
#include "support/log_lines.hpp"
#include "support/process_probe.hpp"
#include "support/publisher_server.hpp"
#include "support/stand_in_record.hpp"
#include "support/temp_folder.hpp"
#include "support/test_signing_key.hpp"

namespace qw::shell::window::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qw::testing::DemoPublisher;
using qw::testing::DemoRelease;
using qw::testing::ReleaseRoad;
using namespace std::chrono_literals;

// Steps a player takes, as page script bodies (journey_page.js comes first).
constexpr const char* kLook = "return await shown();";
// QW_TEST_FOLDER_ANSWER from the fixture's environment answers the folder choice. The step waits
// until the folder line leaves its placeholder text.
constexpr const char* kChooseFolder = R"JS(
  await press('chooseDir');
  await until(() => screen().folder !== 'Папка не выбрана', 'the chosen folder');
  return await shown();
)JS";
// The step waits for either the success text or the stopped text, so a failed install still
// returns a screen to assert on.
constexpr const char* kInstall = R"JS(
  await press('install');
  await settled('Клиент установлен', 'Установка остановлена');
  return await shown();
)JS";
// As with install, either the finished text or the failure text ends the wait.
constexpr const char* kCheckForUpdates = R"JS(
  await press('check');
  await settled('Проверка обновлений завершена', 'Не удалось проверить обновления');
  return await shown();
)JS";
// Play redraws nothing when the game starts; a refused start shows an error line.
constexpr const char* kPlay = R"JS(
  await press('play');
  await until(() => screen().progress === 'Запускаем игру', 'the start of the game');
  return await shown();
)JS";
// Any error line ends the wait, whatever its text.
constexpr const char* kPlayRefused = R"JS(
  await press('play');
  await until(() => screen().error, 'the refusal');
  return await shown();
)JS";

// A player on the keyboard alone: what the live regions are told, where the
// focus is after each key and whether its ring shows (journey_page.js comes first).
constexpr const char* kListenToLiveRegions = R"JS(
  window.__heard = { status: [], alert: [] };
  for (const [key, id] of [['status', 'liveStatus'], ['alert', 'liveAlert']]) {
    const region = document.getElementById(id);
    new MutationObserver(() => window.__heard[key].push(region.textContent)).observe(region, {
      childList: true, characterData: true, subtree: true,
    });
  }
  return 'listening';
)JS";

// The focused element once it is `wanted` (or after a few seconds, whatever it is).
std::string focus_step(const std::string& wanted, const std::string& settle = "") {
  // The settle code runs first, for example a wait for a redraw. The step then waits up to 8 s for
  // the wanted element, and a timeout is swallowed so the result shows where the focus really is.
  // placeOf takes the id, else the class, else the tag. The box, outline offset and width, and
  // innerWidth feed ring_contrasts.
  return R"JS(
  const placeOf = (element) => element.id || element.className || element.tagName;
  )JS" + settle +
         R"JS(
  await until(() => placeOf(document.activeElement) === ')JS" +
         wanted + R"JS(', 'the focus', 8000).catch(() => {});
  await painted();
  const element = document.activeElement;
  const box = element.getBoundingClientRect();
  const style = getComputedStyle(element);
  return {
    place: placeOf(element),
    ring: element.matches(':focus-visible'),
    box: { left: box.left, top: box.top, right: box.right, bottom: box.bottom },
    offset: parseFloat(style.outlineOffset),
    width: parseFloat(style.outlineWidth),
    innerWidth,
    heard: window.__heard,
    screen: screen(),
  };
)JS";
}

// The relative luminance of an sRGB colour, from 0 for black to 1 for white.
double luminance(std::array<unsigned char, 3> colour) {
  auto linear = [](unsigned char value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour[0]) + 0.7152 * linear(colour[1]) + 0.0722 * linear(colour[2]);
}

double contrast(std::array<unsigned char, 3> one, std::array<unsigned char, 3> other) {
  const double a = luminance(one), b = luminance(other);
  // For example, white against black gives (1 + 0.05) / (0 + 0.05) = 21. The keyboard test
  // requires at least 3 on each side of the ring.
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The focus ring as the window shows it: on each of its four sides, the
// contrast of the ring's middle line against what lies beside it, away from
// the control (or, for a ring drawn inside the control, against the control).
std::vector<double> ring_contrasts(const WindowImage& image, const json& focus) {
  // The frame is half of the image width beyond the page's width, and the same value is used as
  // the top offset. For example, a 1240-pixel image over innerWidth 1220 gives 10.
  const int frame = (image.width - focus["innerWidth"].get<int>()) / 2;
  const double offset = focus["offset"], width = focus["width"];
  // With offset 2 and width 2, the probe is 3 px out from the box edge and "beside" is 6 px out,
  // past the ring. With offset -4, "beside" is -6, which means 6 px inside the control.
  const double middle = offset + width / 2;  // from the box's edge, outwards
  const double beside = offset >= 0 ? offset + width + 2 : offset - 2;
  const json& box = focus["box"];
  const double left = box["left"], right = box["right"], top = box["top"], bottom = box["bottom"];
  auto px = [&](double x, double y) {
    return image.at(frame + static_cast<int>(std::floor(x)), frame + static_cast<int>(std::floor(y)));
  };
  const double mx = (left + right) / 2, my = (top + bottom) / 2;
  // right and bottom are the edges just past the box, so 1 is subtracted to reach its last pixel
  // column or row.
  return {
      contrast(px(mx, top - middle), px(mx, top - beside)),
      contrast(px(mx, bottom + middle - 1), px(mx, bottom + beside - 1)),
      contrast(px(left - middle, my), px(left - beside, my)),
      contrast(px(right + middle - 1, my), px(right + beside - 1, my)),
  };
}

// True when any text recorded for that region contains the text.
bool heard(const json& focus, const std::string& region, const std::string& text) {
  for (const json& said : focus["heard"][region]) {
    if (said.get<std::string>().find(text) != std::string::npos) return true;
  }
  return false;
}

constexpr const char* kInstalledHeadline = "Клиент установлен и готов к запуску.";
constexpr const char* kUpdateHeadline = "Доступно обновление клиента.";
constexpr const char* kNextVersion = QW_NEXT_LAUNCHER_VERSION;
// The SWF address with its launch keys, then --launcher=1.0.0 and --stay-until-ended.
constexpr std::size_t kDemoLaunchArguments = 3;

std::string url_path(const std::string& url) {
  std::smatch match;
  return std::regex_match(url, match, std::regex("https?://[^/]+(/.*)")) ? match[1].str() : url;
}

// Block by block: the launcher program is tens of megabytes in this build.
bool same_file_bytes(const fs::path& one, const fs::path& other) {
  std::error_code error;
  // Sizes are compared first, so files of different lengths are never read.
  if (fs::file_size(one, error) != fs::file_size(other, error) || error) return false;
  std::ifstream a(one, std::ios::binary), b(other, std::ios::binary);
  // The files are compared in 1 MiB blocks, so a file of tens of megabytes is never read whole.
  std::vector<char> block_a(1 << 20), block_b(1 << 20);
  while (a && b) {
    a.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
    b.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
    if (a.gcount() != b.gcount() || !std::equal(block_a.begin(), block_a.begin() + a.gcount(), block_b.begin())) {
      return false;
    }
  }
  // The files are equal only when both streams reached their end together.
  return a.eof() && b.eof();
}

// The text as a regular expression that matches it alone.
std::string escaped(const std::string& text) {
  // "$&" in the replacement is the matched character, so each special character gets a backslash
  // before it: "a.b" becomes "a\.b".
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Parsing without exceptions means a broken or missing file gives a discarded value, and
// comparisons against it fail instead of throwing.
json read_json(const fs::path& path) { return json::parse(qw::testing::read_file(path), nullptr, false); }

bool contains_line(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
}

// Checks at once, then every 50 ms. It returns false only when the deadline has passed with the
// test still false.
template <typename Test>
bool eventually(Test test, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!test()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class JourneyTest : public ::testing::Test {
 protected:
  // XDG_RUNTIME_DIR is set to mode 0700, which the XDG spec requires. Each test then starts its
  // own demo publisher. Its settings.json has an empty installDir and the publisher's manifest
  // URL, so every journey begins with no folder chosen.
  void SetUp() override {
    ::chmod(runtime_.path().c_str(), 0700);
    auto started = DemoPublisher::start({.folder = publisher_folder_.path()});
    ASSERT_TRUE(started) << started.error();
    publisher_ = std::move(*started);
    qw::testing::write_file(data_.data_dir() / "settings.json", "{\n  \"installDir\": \"\",\n  \"manifestSource\": " +
                                                                    json(publisher_->manifest_url()).dump() + "\n}");
  }

  void TearDown() override {
    // A client left running by a failed journey is ended by its id.
    for (const auto& event : qw::testing::stand_in_events(record_)) {
      if (!event.what.starts_with("pid ")) continue;
      pid_t pid = static_cast<pid_t>(std::stoll(event.what.substr(4)));
      if (qw::testing::process_alive(pid)) ::kill(pid, SIGKILL);
    }
  }

  // Every window gets its own runtime folder, the test manifest key, the folder answer for
  // chooseDir and the record file that client events go to. Leak checks are off and stack traces
  // are on.
  std::map<std::string, std::string> environment() const {
    return {
        {"XDG_RUNTIME_DIR", runtime_.path().string()},
        {"QW_TEST_MANIFEST_PUBLIC_KEY", std::string(qw::testing::kTestManifestPublicKey)},
        {"QW_TEST_FOLDER_ANSWER", install_dir().string()},
        {"QW_STAND_IN_RECORD", record_.string()},
        {"ASAN_OPTIONS", "detect_leaks=0"},
        {"UBSAN_OPTIONS", "print_stacktrace=1"},
        {"NO_AT_BRIDGE", "1"},
    };
  }

  // The folder sits two levels deep so the uninstall journey can check that its parent survives.
  fs::path install_dir() const { return games_.path() / "Quenwick Games" / "Quenwick"; }
  fs::path data_dir() const { return data_.data_dir(); }
  json installed() const { return read_json(data_dir() / "installed.json"); }

  std::unique_ptr<JourneyWindow> open_window(const std::string& journey, std::map<std::string, std::string> extra = {},
                                             const fs::path& program = QW_LAUNCHER_PROGRAM) {
    std::map<std::string, std::string> variables = environment();
    // Entries in extra override the fixture's values of the same name.
    for (auto& [name, value] : extra) variables[name] = value;
    return std::make_unique<JourneyWindow>(journey, scripts_.path(), variables, program);
  }

  // First start, folder chosen, the current release installed by its full package.
  void install_first_release(JourneyWindow& window) {
    // A fresh start shows no folder, and both install and play are disabled.
    json first = window.step(kLook);
    EXPECT_EQ(first["headline"], "Выберите папку и установите клиент.");
    EXPECT_EQ(first["folder"], "Папка не выбрана");
    EXPECT_EQ(first["buttons"]["install"]["enabled"], false);
    EXPECT_EQ(first["buttons"]["play"]["enabled"], false);
    window.screenshot("first-start");

    json chosen = window.step(kChooseFolder);
    EXPECT_EQ(chosen["folder"], install_dir().string());
    // Once a folder is chosen, install is enabled under its first-install label.
    EXPECT_EQ(chosen["buttons"]["install"], (json{{"label", "Установить / обновить"}, {"enabled", true}}));

    expect_installed_screen(window.step(kInstall), publisher_->current().version);
    window.screenshot("installed");
    expect_client_on_disk(publisher_->current());
  }

  void expect_installed_screen(const json& shown, const std::string& version) {
    EXPECT_EQ(shown["headline"], kInstalledHeadline) << shown.dump();
    EXPECT_EQ(shown["client"], version);
    EXPECT_EQ(shown["currentBuild"], version);
    EXPECT_EQ(shown["progress"], "Клиент установлен");
    EXPECT_EQ(shown["error"], nullptr);
    EXPECT_EQ(shown["buttons"]["install"], (json{{"label", "Переустановить"}, {"enabled", true}}));
    EXPECT_EQ(shown["buttons"]["play"]["enabled"], true);
  }

  // Every client file of the release, byte for byte, and the record naming it.
  void expect_client_on_disk(const DemoRelease& release) {
    for (const auto& [name, content] : release.files) {
      EXPECT_EQ(qw::testing::read_file(install_dir() / name), content) << name;
    }
    json record = installed();
    EXPECT_EQ(record["version"], release.version);
    EXPECT_EQ(record["installDir"], install_dir().string());
    EXPECT_EQ(record["entryPoint"], "QuenwickClient");
    // The record holds one hash for each file of the release.
    EXPECT_EQ(record["fileHashes"].size(), release.files.size()) << record.dump();
  }

  // Counts every "start " event in the record since the fixture began.
  std::size_t client_starts() const {
    auto events = qw::testing::stand_in_events(record_);
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(),
                                                  [](const auto& event) { return event.what.starts_with("start "); }));
  }

  // The client's next recorded start once all its arguments are written.
  qw::testing::StandInStart wait_for_client_start(std::size_t starts_before) {
    // The count must pass starts_before and the last start must have all three arguments. A start
    // that was seen early may still lack some of its arguments.
    qw::testing::StandInStart start;
    bool started = eventually(
        [&] {
          start = qw::testing::last_stand_in_start(record_);
          return client_starts() > starts_before && start.arguments.size() == kDemoLaunchArguments;
        },
        30s);
    EXPECT_TRUE(started) << "the client did not start";
    return start;
  }

  // Play pressed: the client runs with the filled arguments and the launch keys.
  pid_t play(JourneyWindow& window) {
    std::size_t before = client_starts();
    json shown = window.step(kPlay);
    EXPECT_EQ(shown["error"], nullptr) << shown.dump();
    qw::testing::StandInStart start = wait_for_client_start(before);
    const std::string swf = (install_dir() / "QuenwickStandalone.swf").string();
    const std::string token(qw::testing::kDemoLaunchToken);
    const std::string arch(platform::architecture_name());
    // The device hash varies between machines, so it is matched as 64 hex digits. The SWF path,
    // the token and the architecture are escaped and must match literally.
    const std::regex keys(escaped(swf) + R"(\?qw_launch_token=)" + escaped(token) + "&qw_device_hash=[0-9a-f]{64}" +
                          R"(&qw_launcher_version=1\.0\.0&qw_platform=linux&qw_arch=)" + escaped(arch));
    EXPECT_EQ(start.arguments.size(), kDemoLaunchArguments);
    if (start.arguments.size() == kDemoLaunchArguments) {
      EXPECT_TRUE(std::regex_match(start.arguments[0], keys)) << start.arguments[0];
      EXPECT_EQ(start.arguments[1], "--launcher=1.0.0");
      EXPECT_EQ(start.arguments[2], "--stay-until-ended");
    }
    // The client must still be running right after its start.
    EXPECT_TRUE(qw::testing::process_alive(static_cast<pid_t>(start.pid)));
    return static_cast<pid_t>(start.pid);
  }

  // The window's close control: the program ends with 0.
  void close_window(JourneyWindow& window) {
    // start_step is used because the program ends and gives no script answer. The proof of closing
    // is closeRequested followed by exit code 0.
    window.start_step("await press('closeWindow'); return 'closing';");
    EXPECT_EQ(window.process().wait_for("closeRequested", 30s), json(true));
    EXPECT_EQ(window.process().wait_for_exit(30s), 0);
  }

  // The publisher counts requests by path, so a full URL from a manifest is cut down to its path
  // first.
  std::size_t requests_of(const std::string& url) const { return publisher_->request_count(url_path(url)); }

  qw::testing::NoProxyEnvironment no_proxy_;
  qw::testing::IsolatedDataHome data_;
  qw::testing::TempFolder runtime_;
  qw::testing::TempFolder scripts_;
  qw::testing::TempFolder games_;
  qw::testing::TempFolder publisher_folder_;
  qw::testing::TempFolder records_;
  // Members are built in declaration order, so records_ already exists when record_ is made from
  // it.
  fs::path record_ = records_.path() / "client.txt";
  std::unique_ptr<DemoPublisher> publisher_;
};

TEST_F(JourneyTest, FirstStartInstallsThePackagePlaysAndClosingTheWindowEndsTheClient) {
  auto window = open_window("1-first-start");
  install_first_release(*window);
  // The full package is downloaded exactly once.
  EXPECT_EQ(requests_of(publisher_->current().manifest["packageUrl"]), 1u);
  // The launcher's own files beside the client: its uninstaller copy and the hidden marker.
  EXPECT_TRUE(same_file_bytes(install_dir() / "QuenwickGameUninstaller", QW_LAUNCHER_PROGRAM));
  // The marker's text matches what the uninstaller tests write with mark_game_folder.
  EXPECT_EQ(qw::testing::read_file(install_dir() / ".quenwick_game_install"), "Quenwick game install folder\n");

  pid_t client = play(*window);
  window->screenshot("playing");
  EXPECT_EQ(publisher_->request_count("/launch-session"), 1u);

  close_window(*window);
  // The log must also name the client's pid in a game_process_close line.
  EXPECT_TRUE(qw::testing::wait_until_not_alive(client, 15s)) << "the client outlived the window";
  EXPECT_TRUE(
      contains_line(qw::testing::logged_messages(data_dir()), "game_process_close pid=" + std::to_string(client)));
}

TEST_F(JourneyTest, DamagedFileIsShownRefusedRepairedAndThenTheGameStarts) {
  auto window = open_window("2-repair");
  install_first_release(*window);
  // One file is changed and none are removed, which gives the counts 0 and 1 in the expected
  // error.
  qw::testing::write_file(install_dir() / "data" / "world.pak", "damaged by the journey");

  json refused = window->step(kPlayRefused);
  EXPECT_EQ(refused["headline"], "Клиент повреждён.");
  EXPECT_EQ(refused["error"],
            "Клиент повреждён: отсутствует файлов 0, изменено файлов 1. Нажмите \"Исправить клиент\".");
  EXPECT_EQ(refused["health"], "Нужна починка клиента: часть файлов отсутствует или изменена.");
  EXPECT_EQ(refused["buttons"]["install"], (json{{"label", "Исправить клиент"}, {"enabled", true}}));
  window->screenshot("damaged");
  // A refused start reaches neither the client nor /launch-session, and sends exactly one
  // /security-event.
  EXPECT_EQ(client_starts(), 0u);
  EXPECT_EQ(publisher_->request_count("/launch-session"), 0u);
  EXPECT_EQ(publisher_->request_count("/security-event"), 1u);
  // Each security report must be integrity_failed for the installed version.
  for (const auto& request : publisher_->requests()) {
    if (request.path != "/security-event") continue;
    json report = json::parse(request.body, nullptr, false);
    EXPECT_EQ(report["event"], "integrity_failed");
    EXPECT_EQ(report["clientVersion"], publisher_->current().version);
  }

  expect_installed_screen(window->step(kInstall), publisher_->current().version);
  window->screenshot("repaired");
  expect_client_on_disk(publisher_->current());

  play(*window);
  close_window(*window);
}

TEST_F(JourneyTest, PerFileReleaseRequestsOnlyTheChangedFiles) {
  auto window = open_window("3-per-file");
  install_first_release(*window);
  auto release = publisher_->publish_next({.road = ReleaseRoad::PerFile});
  ASSERT_TRUE(release) << release.error();

  json offered = window->step(kCheckForUpdates);
  EXPECT_EQ(offered["headline"], kUpdateHeadline);
  EXPECT_EQ(offered["currentBuild"], release->version);
  // The installed version is still the first release's, while the offered build is the new one.
  EXPECT_EQ(offered["client"], publisher_->releases().front().version);
  EXPECT_EQ(offered["buttons"]["install"], (json{{"label", "Установить / обновить"}, {"enabled", true}}));
  // Only the changed files are counted: a few bytes in two files.
  EXPECT_TRUE(std::regex_match(offered["download"].get<std::string>(), std::regex(R"(\d+ B, файлов: 2)")))
      << offered["download"];
  window->screenshot("update-offered");

  expect_installed_screen(window->step(kInstall), release->version);
  window->screenshot("updated");
  expect_client_on_disk(*release);
  const std::set<std::string> changed(release->changed_files.begin(), release->changed_files.end());
  EXPECT_EQ(changed, (std::set<std::string>{"QuenwickStandalone.swf", "data/release.txt"}));
  for (const auto& [name, content] : release->files) {
    // set::count gives 1 for a changed file and 0 otherwise, so each changed file is requested
    // exactly once and no other file is requested at all.
    EXPECT_EQ(publisher_->request_count(publisher_->per_file_path(name)), changed.count(name)) << name;
  }
  // This release never touches the full package.
  EXPECT_EQ(requests_of(release->manifest["packageUrl"]), 0u);
}

TEST_F(JourneyTest, PatchReleaseFromTheInstalledVersion) {
  auto window = open_window("4-patch");
  install_first_release(*window);
  const std::string installed_version = publisher_->current().version;
  auto release = publisher_->publish_next({.road = ReleaseRoad::Patch});
  ASSERT_TRUE(release) << release.error();
  const json& patch = release->manifest["patches"][0];
  // The patch must start from the version now installed, or the launcher could not apply it.
  ASSERT_EQ(patch["fromVersion"], installed_version);

  json offered = window->step(kCheckForUpdates);
  EXPECT_EQ(offered["headline"], kUpdateHeadline);
  EXPECT_EQ(offered["client"], installed_version);
  EXPECT_EQ(offered["currentBuild"], release->version);
  // The patch alone is downloaded; the demo's patch is under a kilobyte, which the page shows in bytes.
  const std::uint64_t patch_size = patch["patchSize"];
  // Keeping the patch under 1024 bytes makes the page show its size in plain bytes, as the next
  // line expects.
  ASSERT_LE(patch_size, 1024u);
  EXPECT_EQ(offered["download"], std::to_string(patch_size) + " B, файлов: 1");
  window->screenshot("patch-offered");

  expect_installed_screen(window->step(kInstall), release->version);
  window->screenshot("patched");
  expect_client_on_disk(*release);
  // Only the patch is fetched, once, and the full package not at all.
  EXPECT_EQ(requests_of(patch["patchUrl"]), 1u);
  EXPECT_EQ(requests_of(release->manifest["packageUrl"]), 0u);
}

// The launcher runs from a copy, since the hand-over replaces the program file.
TEST_F(JourneyTest, RequiredLauncherUpdateBlocksPlayUntilTheHandOverStartsTheNewLauncher) {
  qw::testing::TempFolder program_folder;
  const fs::path program = program_folder.path() / "quenwick-launcher";
  // The copy is the file the hand-over replaces; the build's own program is left as it is.
  fs::copy_file(QW_LAUNCHER_PROGRAM, program);
  const fs::path reports = records_.path() / "reports.txt";
  // Only the launcher that the hand-over starts answers this script, into the report file.
  const fs::path after_hand_over = scripts_.path() / "after-hand-over.js";
  // Until the version matches kNextVersion, the script answers "before hand-over". After the
  // hand-over it answers with the shown screen, which goes to the report file.
  qw::testing::write_file(after_hand_over, qw::testing::read_file(QW_JOURNEY_PAGE_HELPERS) + R"JS(
    if (screen().launcherVersion !== ')JS" + std::string(kNextVersion) +
                                               R"JS(') return 'before hand-over';
    return { afterHandOver: await shown() };
  )JS");
  auto window = open_window(
      "5-launcher-update",
      {{"QW_TEST_PAGE_SCRIPT", after_hand_over.string()}, {"QW_TEST_REPORT_FILE", reports.string()}}, program);
  // The first launcher runs the page script at start and answers "before hand-over".
  EXPECT_EQ(window->process().wait_for("script"), json("before hand-over"));
  install_first_release(*window);
  auto release = publisher_->publish_next(
      {.launcher_update = qw::testing::LauncherUpdateOffer{kNextVersion, QW_NEXT_LAUNCHER_PROGRAM, true}});
  ASSERT_TRUE(release) << release.error();

  json required = window->step(kCheckForUpdates);
  EXPECT_EQ(required["headline"], "Нужна новая версия лаунчера.");
  EXPECT_TRUE(std::regex_match(required["launcherUpdate"].get<std::string>(),
                               std::regex("Требуется обновление лаунчера: 1\\.1\\.0, [0-9.]+ MB")))
      << required["launcherUpdate"];
  EXPECT_EQ(required["launcherVersion"], "1.0.0");
  // While the update is required, every other action is disabled.
  for (const char* blocked : {"play", "install", "chooseDir", "openFolder"}) {
    EXPECT_EQ(required["buttons"][blocked]["enabled"], false) << blocked;
  }
  EXPECT_EQ(required["buttons"]["updateLauncher"], (json{{"label", "Обновить лаунчер"}, {"enabled", true}}));
  window->screenshot("update-required");

  window->start_step("await press('updateLauncher'); return 'updating';");
  // The old launcher reports exit code 0 within 120 s, then really ends.
  EXPECT_EQ(window->process().wait_for("exit", 120s), json(0));
  EXPECT_EQ(window->process().wait_for_exit(30s), 0);
  // The copied program file must come to hold exactly the new launcher's bytes.
  EXPECT_TRUE(eventually([&] { return same_file_bytes(program, QW_NEXT_LAUNCHER_PROGRAM); }, 60s))
      << "the program file was not replaced";

  // The new launcher opens on its own, from the same data folder, and no longer offers the update.
  std::optional<json> after;
  EXPECT_TRUE(eventually(
      [&] {
        // Every report line is read each time, and the last line carrying afterHandOver wins.
        for (const std::string& line : qw::testing::lines_of(qw::testing::read_file(reports))) {
          json report = json::parse(line, nullptr, false);
          if (report.is_object() && report.contains("script") && report["script"].contains("afterHandOver"))
            after = report["script"]["afterHandOver"];
        }
        return after.has_value();
      },
      60s))
      << "the new launcher did not start";
  std::optional<std::string> new_window;
  // The last window listed is taken as the new launcher's.
  for (const std::string& id : windows_named("Quenwick Launcher")) new_window = id;
  ASSERT_TRUE(new_window.has_value());
  std::optional<pid_t> new_pid = window_pid(*new_window);
  ASSERT_TRUE(new_pid.has_value());
  // /proc/<pid>/exe shows the new launcher runs from the replaced copy's path.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*new_pid) + "/exe"), program);
  EXPECT_TRUE(capture_window(*new_window, screenshot_folder() / "5-launcher-update-04-after-hand-over.png"));
  ::kill(*new_pid, SIGTERM);
  // The new launcher is stopped with SIGTERM, since no step is sent to it.
  EXPECT_TRUE(qw::testing::wait_until_not_alive(*new_pid, 15s));

  ASSERT_TRUE(after.has_value());
  EXPECT_EQ((*after)["launcherVersion"], kNextVersion);
  EXPECT_EQ((*after)["launcherUpdate"], nullptr);
  EXPECT_EQ((*after)["headline"], kUpdateHeadline);
  EXPECT_EQ((*after)["buttons"]["play"]["enabled"], true);
  EXPECT_EQ((*after)["buttons"].contains("updateLauncher"), false);
  auto log = qw::testing::logged_messages(data_dir());
  EXPECT_TRUE(contains_line(log, "download_launcher_update_self_update_scheduled version=1.1.0 payload="));
}

// Ctrl+C in the launcher's terminal, a kill, the terminal closed: each ends
// the game as closing the window does, then the launcher, by that signal.
TEST_F(JourneyTest, InterruptTerminateAndHangUpEndTheGameAsClosingTheWindowDoes) {
  auto first = open_window("8-signals");
  install_first_release(*first);
  // The first window installs and closes, so each signal's window starts with an installed client.
  close_window(*first);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // sigabbrev_np gives the short signal name, such as "INT", which labels the trace and the
    // journey.
    SCOPED_TRACE(sigabbrev_np(signal_number));
    auto window = open_window(std::string("8-signals-") + sigabbrev_np(signal_number));
    EXPECT_EQ(window->step(kLook)["headline"], kInstalledHeadline);
    pid_t client = play(*window);
    ASSERT_EQ(::kill(window->process().pid(), signal_number), 0);
    EXPECT_EQ(window->process().wait_for("closeRequested", 30s), json(true));
    // The exit code is 128 plus the signal, for example 143 for SIGTERM (15). kill(-client, 0)
    // then probes the group whose id is the client's pid, and ESRCH means no member of that group
    // is left.
    EXPECT_EQ(window->process().wait_for_exit(30s), 128 + signal_number);
    // The client's whole group, not only the client.
    EXPECT_TRUE(eventually([&] { return ::kill(-client, 0) != 0 && errno == ESRCH; }, 15s))
        << "the client's process group outlived the launcher";
    auto log = qw::testing::logged_messages(data_dir());
    // The close line must come after the start line for the same pid, not merely somewhere in the
    // log.
    auto started = std::find(log.begin(), log.end(), "game_process_started pid=" + std::to_string(client));
    const bool closed_after_start =
        std::find(started, log.end(), "game_process_close pid=" + std::to_string(client)) != log.end();
    EXPECT_TRUE(started != log.end() && closed_after_start) << "no game_process_close line after the game's start";
  }
}

TEST_F(JourneyTest, UninstallerCopyRemovesTheGameFolder) {
  auto window = open_window("6-uninstall");
  install_first_release(*window);
  close_window(*window);
  const json record_before = installed();

  auto uninstaller = [&] {
    // The copy runs outside open_window, so leak checks are turned off here too.
    qw::testing::ScopedEnvironment no_leak_check("ASAN_OPTIONS", "detect_leaks=0");
    return platform::run_and_capture((install_dir() / "QuenwickGameUninstaller").string(), {});
  }();
  ASSERT_TRUE(uninstaller) << uninstaller.error();
  EXPECT_EQ(uninstaller->exit_code, 0);
  EXPECT_TRUE(eventually([&] { return !fs::exists(install_dir()); }, 60s)) << "the game folder is still there";
  // Only the game folder goes; its parent stays.
  EXPECT_TRUE(fs::exists(install_dir().parent_path()));
  EXPECT_TRUE(eventually(
      [&] {
        return qw::testing::read_file(data_dir() / "logs" / "game-uninstaller.log").find("done attempt=1") !=
               std::string::npos;
      },
      30s));
  // The launcher's own data stays: the next start finds its record and the files gone.
  EXPECT_EQ(installed(), record_before);

  // With the record kept and the files gone, the next start shows the damaged-client screen for
  // the same folder.
  auto reopened = open_window("6-uninstall-reopened");
  json shown = reopened->step(kLook);
  EXPECT_EQ(shown["headline"], "Клиент повреждён.");
  EXPECT_EQ(shown["folder"], install_dir().string());
  reopened->screenshot("after-uninstall");
}

// Every state reached with the keyboard alone in the real window: Tab goes
// through the controls in order, each shows the page's own ring, whole and at
// least 3:1 against what lies beside it; Enter on each action leaves the focus
// on that action after the redraw, and the live regions are told the progress,
// the headline and the errors.
TEST_F(JourneyTest, KeyboardAloneReachesEveryActionAndTheFocusStaysAcrossRedraws) {
  // No file manager on the PATH: the folder and log buttons fail, and their redraw must keep the focus.
  qw::testing::TempFolder no_programs;
  // PATH points at an empty folder, so the folder and log buttons fail.
  auto window = open_window("8-keyboard", {{"PATH", no_programs.path().string()}});
  window->step(kLook);
  ASSERT_EQ(window->step(kListenToLiveRegions), json("listening"));
  auto ring_is_visible = [&](const json& focus) {
    // The window is grabbed again for each check, so the pixels match the focus data just read.
    std::optional<WindowImage> image = grab_window(window_of_process(window->pid(), 10s).value_or(""));
    ASSERT_TRUE(image.has_value());
    // All four sides must reach 3:1.
    for (double seen : ring_contrasts(*image, focus)) EXPECT_GE(seen, 3.0) << focus["place"];
  };
  // Presses the key, then asserts that the focus landed on place with a visible ring.
  auto tab_to = [&](const std::string& place, const std::string& key = "Tab") {
    window->press_keys({key});
    json focus = window->step(focus_step(place));
    EXPECT_EQ(focus["place"], place);
    EXPECT_EQ(focus["ring"], true) << place;
    return focus;
  };
  auto enter = [&](const std::string& place, const std::string& settle) {
    window->press_keys({"Return"});
    json focus = window->step(focus_step(place, settle));
    EXPECT_EQ(focus["place"], place) << focus["screen"].dump();
    EXPECT_EQ(focus["ring"], true) << place;
    return focus;
  };
  // The order on a fresh start: install and play are disabled, so Tab passes them.
  for (const char* place :
       {"minimizeWindow", "closeWindow", "news-list", "installDir", "chooseDir", "check", "openFolder", "openLogs"}) {
    // On a fresh start Tab skips the disabled install and play.
    json focus = tab_to(place);
    // The ring's pixels are checked on three of these controls.
    if (std::string(place) == "closeWindow" || std::string(place) == "news-list" || std::string(place) == "check") {
      ring_is_visible(focus);
    }
  }
  window->screenshot("keyboard-first-start");
  // shift+Tab walks back to chooseDir.
  for (const char* place : {"openFolder", "check", "chooseDir"}) tab_to(place, "shift+Tab");

  json chosen = enter("chooseDir", "await until(() => screen().folder !== 'Папка не выбрана', 'the folder');");
  EXPECT_EQ(chosen["screen"]["folder"], install_dir().string());
  for (const char* place : {"check", "openFolder", "openLogs", "install"}) tab_to(place);
  json installed = enter("install", "await settled('Клиент установлен', 'Установка остановлена');");
  EXPECT_EQ(installed["screen"]["buttons"]["install"]["label"], "Переустановить");
  EXPECT_TRUE(heard(installed, "status", kInstalledHeadline)) << installed["heard"].dump();
  EXPECT_TRUE(heard(installed, "status", "Клиент установлен.")) << installed["heard"].dump();
  ring_is_visible(installed);
  expect_client_on_disk(publisher_->current());

  // Back to the check, which finds nothing new; the folder and log buttons keep the focus too.
  for (const char* place : {"openLogs", "openFolder", "check"}) tab_to(place, "shift+Tab");
  json checked = enter("check", "await settled('Проверка обновлений завершена', 'Не удалось проверить обновления');");
  EXPECT_TRUE(heard(checked, "status", "Проверка обновлений завершена.")) << checked["heard"].dump();
  tab_to("openFolder");
  // Without a file manager the button fails, and its error must reach the alert region.
  json folder_refused = enter("openFolder", "await until(() => screen().error, 'the refusal');");
  EXPECT_TRUE(heard(folder_refused, "alert", folder_refused["screen"]["error"].get<std::string>()))
      << folder_refused["heard"].dump();
  tab_to("openLogs");
  enter("openLogs", "await until(() => screen().error, 'the refusal');");

  // A damaged client: play is refused, the error is alerted, the focus stays on play.
  qw::testing::write_file(install_dir() / "data" / "world.pak", "damaged by the journey");
  tab_to("install");
  tab_to("play");
  // The error line of the log button stays until the refusal redraws the screen.
  json refused = enter("play", "await until(() => screen().headline === 'Клиент повреждён.', 'the refusal');");
  // The refusal redraws the whole screen while the focus stays on play.
  EXPECT_EQ(refused["screen"]["headline"], "Клиент повреждён.");
  EXPECT_TRUE(heard(refused, "alert", refused["screen"]["error"].get<std::string>())) << refused["heard"].dump();
  EXPECT_TRUE(heard(refused, "status", "Клиент повреждён.")) << refused["heard"].dump();
  ring_is_visible(refused);
  window->screenshot("keyboard-damaged");

  // A launcher update that cannot be downloaded: the error is alerted, the focus is back on the button.
  auto release = publisher_->publish_next(
      {.launcher_update = qw::testing::LauncherUpdateOffer{kNextVersion, QW_NEXT_LAUNCHER_PROGRAM, false}});
  // The launcher update is offered but cannot complete: the publisher is taken down before the
  // button is pressed.
  ASSERT_TRUE(release) << release.error();
  for (const char* place : {"install", "openLogs", "openFolder", "check"}) tab_to(place, "shift+Tab");
  json offered = enter("check", "await settled('Проверка обновлений завершена', 'Не удалось проверить обновления');");
  EXPECT_NE(offered["screen"]["launcherUpdate"], nullptr);
  for (const char* place : {"chooseDir", "installDir", "updateLauncher"}) tab_to(place, "shift+Tab");
  publisher_->take_down();
  json failed = enter("updateLauncher", "await settled('Обновление лаунчера остановлено');");
  EXPECT_TRUE(heard(failed, "alert", failed["screen"]["error"].get<std::string>())) << failed["heard"].dump();
  ring_is_visible(failed);
  window->screenshot("keyboard-launcher-update-failed");

  for (const char* place : {"news-list", "closeWindow", "minimizeWindow"}) tab_to(place, "shift+Tab");
  // An empty settle lets minimize be pressed with Enter while the focus stays on it.
  enter("minimizeWindow", "");
  tab_to("closeWindow");
  // Enter on the close control ends the program the same way the pointer does.
  window->press_keys({"Return"});
  EXPECT_EQ(window->process().wait_for("closeRequested", 30s), json(true));
  EXPECT_EQ(window->process().wait_for_exit(30s), 0);
}

TEST_F(JourneyTest, PublisherDownAtStartThenUpAgainAfterCheckForUpdates) {
  publisher_->take_down();
  auto window = open_window("7-publisher-down");
  json down = window->step(kLook);
  EXPECT_EQ(down["headline"], "Сервер обновлений недоступен.");
  // With no answer from the publisher, the build shows as unchecked.
  EXPECT_EQ(down["currentBuild"], "не проверено");
  EXPECT_EQ(down["progress"], "Не удалось проверить обновления");
  EXPECT_EQ(down["error"], "Нет сети или сервер обновлений временно недоступен.");
  EXPECT_EQ(down["buttons"]["install"]["enabled"], false);
  EXPECT_EQ(down["buttons"]["check"]["enabled"], true);
  window->screenshot("publisher-down");
  // Choosing a folder is not enough while there is no release to install.
  EXPECT_EQ(window->step(kChooseFolder)["buttons"]["install"]["enabled"], false);

  // The next check, after bring_up, finds the release, and install becomes possible.
  ASSERT_TRUE(publisher_->bring_up());
  json up = window->step(kCheckForUpdates);
  EXPECT_EQ(up["headline"], "Выберите папку и установите клиент.");
  EXPECT_EQ(up["currentBuild"], publisher_->current().version);
  EXPECT_EQ(up["error"], nullptr);
  EXPECT_EQ(up["buttons"]["install"]["enabled"], true);
  window->screenshot("publisher-up");

  expect_installed_screen(window->step(kInstall), publisher_->current().version);
  expect_client_on_disk(publisher_->current());
}

}  // namespace
}  // namespace qw::shell::window::testing
