// The real launcher window under Xvfb: the window test build with its page
// script, a publisher fixture on 127.0.0.1 and a data folder of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "journey_window.hpp"
#include "launcher_process.hpp"
#include "platform/process.hpp"
#include "support/manifest_signer.hpp"
#include "support/private_mounts.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"

namespace qw::shell::window::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Helpers every page script starts with.
constexpr const char* kPrelude = R"JS(
const until = async (test, limit = 20000) => {
  for (const end = Date.now() + limit; Date.now() < end; ) {
    const value = test();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error('timed out');
};
const call = async (cmd, args = {}) => {
  try { return { ok: await window.webkit.messageHandlers.ipc.postMessage({ cmd, args }) }; }
  catch (error) { return { error: error.message }; }
};
await until(() => document.querySelector('.app-frame, .fatal'));
)JS";

const json kManifest = {
    {"version", "2.0.0"},
    {"packageUrl", "https://cdn.example/client.zip"},
    {"packageSha256", std::string(64, 'a')},
    {"packageSize", 1048576},
    {"entryPoint", "client/game.swf"},
    {"news", json::array({{{"date", "2026-12-01"}, {"title", "Fixture news"}, {"text", "From the test server."}}})},
};

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    ::chmod(runtime_.path().c_str(), 0700);
    server_.serve_text("/manifest.json", qw::testing::sign_manifest(kManifest)->dump());
    qw::testing::write_file(data_.data_dir() / "settings.json", "{\n  \"installDir\": \"\",\n  \"manifestSource\": " +
                                                                    json(server_.url("/manifest.json")).dump() + "\n}");
  }

  std::unique_ptr<LauncherProcess> start(const std::string& script_body, std::map<std::string, std::string> extra = {},
                                         const fs::path& working_folder = {}) {
    auto path = scripts_ / ("page-" + std::to_string(++scripts_written_) + ".js");
    qw::testing::write_file(path, std::string(kPrelude) + script_body);
    std::map<std::string, std::string> environment{
        {"XDG_RUNTIME_DIR", runtime_.path().string()},
        {"QW_TEST_PAGE_SCRIPT", path.string()},
        {"QW_TEST_MANIFEST_PUBLIC_KEY", std::string(qw::testing::kTestManifestPublicKey)},
        {"ASAN_OPTIONS", "detect_leaks=0"},
        {"UBSAN_OPTIONS", "print_stacktrace=1"},
        {"NO_AT_BRIDGE", "1"},
    };
    for (auto& [name, value] : extra) environment[name] = value;
    return std::make_unique<LauncherProcess>(environment, QW_LAUNCHER_PROGRAM, working_folder);
  }

  qw::testing::NoProxyEnvironment no_proxy_;
  qw::testing::IsolatedDataHome data_;
  qw::testing::TempFolder runtime_;
  qw::testing::TempFolder scripts_;
  qw::testing::PublisherServer server_;
  int scripts_written_ = 0;
};

std::pair<int, int> numbers_after(const std::string& text, const std::string& label) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(label + ": (\\d+) by (\\d+)"))) return {-1, -1};
  return {std::stoi(match[1]), std::stoi(match[2])};
}

std::pair<int, int> outer_size(const std::string& window_id) {
  auto run = qw::platform::run_and_capture("xwininfo", {"-id", window_id});
  std::smatch width, height;
  std::string text = run ? run->standard_output : "";
  if (!std::regex_search(text, width, std::regex("Width: (\\d+)")) ||
      !std::regex_search(text, height, std::regex("Height: (\\d+)"))) {
    return {-1, -1};
  }
  return {std::stoi(width[1]), std::stoi(height[1])};
}

TEST_F(WindowTest, FramelessWindowAtItsStartSizeWithThePageMinimumAndTheIcon) {
  auto launcher = start("return { width: innerWidth, height: innerHeight, title: document.title };");
  auto page = launcher->wait_for("script");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, (json{{"width", 1220}, {"height", 820}, {"title", "Quenwick Launcher"}}));

  auto windows = windows_named("Quenwick Launcher");
  ASSERT_EQ(windows.size(), 1u);
  std::string properties = window_properties(windows[0]);
  // Motif hints with the decorations flag set and no decorations: no system frame or title bar.
  EXPECT_NE(properties.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0"), std::string::npos) << properties;
  EXPECT_NE(properties.find("WM_CLASS(STRING) = \"com.quenwick.launcher\", \"com.quenwick.launcher\""),
            std::string::npos);
  EXPECT_NE(properties.find("Icon (16 x 16):"), std::string::npos);
  // The minimum the window manager gets is the page's minimum plus whatever frame GTK draws.
  auto [outer_width, outer_height] = outer_size(windows[0]);
  auto [min_width, min_height] = numbers_after(properties, "program specified minimum size");
  EXPECT_EQ(min_width - (outer_width - 1220), 1100);
  EXPECT_EQ(min_height - (outer_height - 820), 760);
}

TEST_F(WindowTest, PageLoadsFromTheEmbeddedFilesUnderItsPolicyAndTalksToTheCore) {
  auto launcher = start(R"JS(
    await until(() => document.querySelector('.news-item h3')?.textContent === 'Fixture news');
    const injected = document.createElement('script');
    injected.textContent = 'window.__inlineRan = true';
    document.head.appendChild(injected);
    await new Promise((resolve) => setTimeout(resolve, 100));
    return {
      origin: location.origin,
      headline: document.querySelector('.status-card h2').textContent,
      build: document.querySelectorAll('.build-grid b')[1].textContent,
      inlineRan: window.__inlineRan === true,
      state: await call('load_launcher_state'),
      wrongCase: await call('Load_launcher_state'),
      hide: await call('shell.window.hide'),
      maximize: await call('shell.window.maximize'),
      minimize: await call('shell.window.minimize'),
      folder: await call('shell.dialog.open_folder', { title: 'Выберите папку установки Quenwick' }),
    };
  )JS",
                        {{"QW_TEST_FOLDER_ANSWER", "/games/Quenwick"}});
  auto page = launcher->wait_for("script");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ((*page)["origin"], "quenwick://app");
  EXPECT_EQ((*page)["headline"], "Выберите папку и установите клиент.");
  EXPECT_EQ((*page)["build"], "2.0.0");
  EXPECT_EQ((*page)["inlineRan"], false);
  EXPECT_EQ((*page)["state"]["ok"]["settings"]["manifestSource"], server_.url("/manifest.json"));
  EXPECT_EQ((*page)["wrongCase"], (json{{"error", "command `Load_launcher_state` not found"}}));
  EXPECT_EQ((*page)["hide"], (json{{"error", "`shell.window.hide` is not allowed for the window main"}}));
  EXPECT_EQ((*page)["maximize"], (json{{"error", "`shell.window.maximize` is not allowed for the window main"}}));
  EXPECT_EQ((*page)["minimize"], (json{{"ok", nullptr}}));
  EXPECT_EQ((*page)["folder"], (json{{"ok", "/games/Quenwick"}}));
  EXPECT_EQ(server_.request_count("/manifest.json"), 1u);
  // The setup hook made the logs folder before the first command and logged the start.
  std::string log = qw::testing::read_file(data_.data_dir() / "logs" / "launcher.log");
  EXPECT_NE(log.find("| startup os=linux arch="), std::string::npos) << log;
}

// The real folder dialog, played as the player would: it opens in the home
// folder, not in "Recent", and takes a path typed into its location bar.
TEST_F(WindowTest, FolderDialogOpensInTheHomeFolderAndTakesATypedPath) {
  qw::testing::TempFolder home;
  qw::testing::TempFolder elsewhere;
  const fs::path typed = elsewhere / "Игры Quenwick";
  fs::create_directories(typed);
  auto launcher =
      start("return await call('shell.dialog.open_folder', { title: 'Выберите папку установки Quenwick' });",
            {{"HOME", home.path().string()}, {"QW_TEST_FOLDER_TYPED", typed.string()}});
  EXPECT_EQ(launcher->wait_for("folderDialog"), (json{{"openedIn", home.path().string()}, {"acceptSensitive", true}}));
  EXPECT_EQ(launcher->wait_for("script"), (json{{"ok", typed.string()}}));
}

TEST_F(WindowTest, PageNeverNavigatesAwayFromItself) {
  auto launcher = start(R"JS(
    const before = location.href;
    location.href = 'http://127.0.0.1:9/elsewhere';
    await new Promise((resolve) => setTimeout(resolve, 300));
    const frame = document.createElement('iframe');
    frame.src = 'data:text/html,<p>foreign</p>';
    document.body.appendChild(frame);
    await new Promise((resolve) => setTimeout(resolve, 300));
    return { stayed: location.href === before, frameLoaded: frame.contentDocument?.body?.textContent === 'foreign' };
  )JS");
  auto page = launcher->wait_for("script");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, (json{{"stayed", true}, {"frameLoaded", false}}));
}

TEST_F(WindowTest, CloseRequestFromThePageEndsTheProgramWithZero) {
  auto launcher = start("await call('shell.window.close'); return 'asked';");
  EXPECT_EQ(launcher->wait_for("closeRequested"), json(true));
  EXPECT_EQ(launcher->wait_for_exit(), 0);
}

TEST_F(WindowTest, LaterStartsHandOverToTheFirstWindowAndEnd) {
  auto first = start("return 'ready';");
  ASSERT_EQ(first->wait_for("script"), json("ready"));

  auto second = start("return 'second window';");
  EXPECT_EQ(second->wait_for_exit(), 0);
  EXPECT_TRUE(first->wait_for("secondInstance", 10s).has_value());
  EXPECT_EQ(windows_named("Quenwick Launcher").size(), 1u);
}

TEST_F(WindowTest, ThreeStartsAtTheSameMomentGiveOneWindow) {
  std::vector<std::unique_ptr<LauncherProcess>> starts;
  for (int i = 0; i < 3; ++i) starts.push_back(start("return 'ready';"));
  // One shared deadline: under load a start can take long to hand over, and
  // the one that stays must not use up the others' time.
  int ended = 0;
  LauncherProcess* running = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::vector<LauncherProcess*> waiting;
  for (auto& launcher : starts) waiting.push_back(launcher.get());
  while (ended < 2 && std::chrono::steady_clock::now() < deadline) {
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (auto code = (*it)->wait_for_exit(0ms)) {
        EXPECT_EQ(*code, 0);
        ++ended;
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(ended, 2);
  if (waiting.size() == 1) running = waiting.front();
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->wait_for("script"), json("ready"));
  EXPECT_EQ(windows_named("Quenwick Launcher").size(), 1u);
}

// Nothing the launcher can take for its data folder and no runtime folder: it
// still starts, keeps its single instance under the temp folder, and the page
// shows what a failed state load shows.
// An empty HOME alone is no such case: the account's home then holds the
// data folder, so the launcher runs where the account has no home at all.
TEST_F(WindowTest, WithoutADataFolderOrRuntimeFolderTheWindowShowsTheFailedStateLoad) {
  if (auto refused = qw::testing::own_mount_namespace_refusal()) {
    GTEST_SKIP() << "needs a mount namespace of its own to give the account no home: " << *refused;
  }
  // An empty home makes GLib's own folders relative: they land in this folder.
  qw::testing::TempFolder elsewhere;
  auto shown = qw::testing::run_without_any_home(
      [&] {
        auto launcher = start("return (await until(() => document.querySelector('.fatal'))).textContent;",
                              {{"HOME", ""},
                               {"XDG_DATA_HOME", ""},
                               {"XDG_CONFIG_HOME", ""},
                               {"XDG_RUNTIME_DIR", ""},
                               {"TMPDIR", elsewhere.path().string()}},
                              elsewhere.path());
        auto script = launcher->wait_for("script");
        return script ? script->dump() : std::string("no script result");
      },
      std::chrono::seconds(90));
  ASSERT_TRUE(shown.ok()) << shown.error();
  EXPECT_EQ(*shown, json("Не удалось определить папку данных лаунчера").dump());
  EXPECT_TRUE(fs::is_directory(elsewhere / ("quenwick-" + std::to_string(::getuid()))));
}

// The page fills the window's inner area from its very first row, under a
// light and a dark theme: no row of the theme shows between the page and the
// frame that GTK draws, in the window's own colour, where no compositor draws
// the shadow.
TEST_F(WindowTest, PageFillsTheInnerAreaFromItsTopRowUnderLightAndDarkThemes) {
  constexpr std::array<unsigned char, 3> kCover{0xff, 0x00, 0xff};
  constexpr const char* kCoverThePage = R"JS(
    const cover = document.createElement('div');
    cover.style.cssText = 'position:fixed;inset:0;background:#ff00ff;z-index:2147483647';
    document.body.appendChild(cover);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return 'covered';
  )JS";
  for (const char* theme : {"Adwaita", "Adwaita:dark"}) {
    SCOPED_TRACE(theme);
    auto launcher = start(kCoverThePage, {{"GTK_THEME", theme}});
    ASSERT_EQ(launcher->wait_for("script"), json("covered"));
    auto windows = windows_named("Quenwick Launcher");
    ASSERT_EQ(windows.size(), 1u);
    // The cover reaches the screen a frame or two after the script ends.
    std::optional<WindowImage> image;
    for (const auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      image = grab_window(windows[0]);
      if (image && image->is(image->width / 2, image->height / 2, kCover)) break;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(image.has_value());
    ASSERT_TRUE(image->is(image->width / 2, image->height / 2, kCover));

    const int middle_row = image->height / 2;
    const int middle_column = image->width / 2;
    int frame = 0;
    while (frame < image->width && !image->is(frame, middle_row, kCover)) ++frame;
    int top = 0;
    while (top < image->height && !image->is(middle_column, top, kCover)) ++top;
    EXPECT_EQ(top, frame) << "rows between the frame and the page";
    EXPECT_EQ(image->width - 2 * frame, 1220);
    EXPECT_EQ(image->height - 2 * frame, 820);
    int uncovered = 0;
    for (int x = frame; x < image->width - frame; ++x) uncovered += image->is(x, frame, kCover) ? 0 : 1;
    EXPECT_EQ(uncovered, 0) << "pixels of the inner area's top row that are not the page's";
    launcher.reset();
  }
}

}  // namespace
}  // namespace qw::shell::window::testing
