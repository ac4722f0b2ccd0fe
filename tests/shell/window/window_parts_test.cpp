// The window front end's parts that need no display: the embedded page, the
// navigation rule, the page channel's messages, the rendering policy and the
// single instance.
#include <brotli/decode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

#include "shell/window/app_config.hpp"
#include "shell/window/embedded_assets.hpp"
#include "shell/window/navigation.hpp"
#include "shell/window/page_bridge.hpp"
#include "shell/window/rendering_policy.hpp"
#include "shell/window/single_instance.hpp"
#include "support/temp_folder.hpp"

namespace qw::shell::window {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes for comparison with the served bytes; a missing file gives an
// empty string.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The embedded keys must equal the set of regular files under the built page folder, each written
// as "/" plus its relative path with forward slashes. Each file must be served byte for byte with
// a known content type. "/" serves index.html, while a ".." path or a folder path is refused.
TEST(EmbeddedPage, EveryBuiltFileIsServedAsItWasBuiltWithItsType) {
  const fs::path dist = fs::path(QW_WEB_DIST);
  std::set<std::string> built;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) built.insert("/" + fs::relative(entry.path(), dist).generic_string());
  }
  std::set<std::string> embedded;
  for (const EmbeddedAsset& asset : embedded_assets()) embedded.insert(std::string(asset.key));
  EXPECT_EQ(embedded, built);
  for (const std::string& key : built) {
    auto served = serve_asset(key);
    ASSERT_TRUE(served.ok()) << served.error();
    // substr(1) drops the leading '/', because joining an absolute path onto dist would replace
    // dist.
    EXPECT_EQ(served->bytes, file_text(dist / key.substr(1))) << key;
    EXPECT_NE(served->content_type, "application/octet-stream") << key;
  }
  EXPECT_EQ(serve_asset("/")->bytes, serve_asset("/index.html")->bytes);
  EXPECT_FALSE(serve_asset("/../CMakeLists.txt").ok());
  EXPECT_FALSE(serve_asset("/assets/").ok());
}

TEST(EmbeddedPage, StreamsUseTheLargeWindowAndTheLogoIsStoredUncompressed) {
  for (const EmbeddedAsset& asset : embedded_assets()) {
    ASSERT_FALSE(asset.stream.empty());
    // WBITS 22 in the stream header: a one bit, then 5 in three bits.
    EXPECT_EQ(asset.stream[0] & 0x0F, 0x0B) << asset.key;
    if (asset.key.ends_with(".jpg")) {
      // Header and meta-block header (4 or 5 length nibbles), the image
      // itself, and the empty last meta-block.
      const std::size_t header = asset.decoded_size - 1 < (std::size_t{1} << 16) ? 3 : 4;
      EXPECT_EQ(asset.stream.size(), header + asset.decoded_size + 1) << asset.key;
    } else {
      EXPECT_LT(asset.stream.size(), asset.decoded_size) << asset.key;
    }
  }
}

// Each pixel buffer must be width × height × 4 bytes. A 16 by 16 icon must exist and hold 16·16·4
// = 1024 bytes; if there are several, the last one decides small_found.
TEST(EmbeddedPage, IconsHoldTheSixteenPixelImageAsRgba) {
  bool small_found = false;
  for (const EmbeddedIcon& icon : embedded_icons()) {
    EXPECT_EQ(icon.rgba.size(), static_cast<std::size_t>(icon.width) * icon.height * 4);
    if (icon.width == 16 && icon.height == 16) small_found = icon.rgba.size() == 1024;
  }
  EXPECT_TRUE(small_found);
}

// The publisher's origin appears only in connect-src, and every other source is 'self'. Inline
// styles are allowed, but inline scripts are not. The context check pins the window's width, its
// minimum height, the start page and the bridge script's global name.
TEST(AppConfiguration, PolicyLetsThePageTalkOnlyToThePublisher) {
  EXPECT_EQ(content_security_policy("https://cdn1.qw.example"),
            "default-src 'self'; img-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; "
            "connect-src https://cdn1.qw.example");
  AppContext context = build_app_context();
  EXPECT_EQ(context.config.window.width, 1220);
  EXPECT_EQ(context.config.window.min_height, 760);
  EXPECT_EQ(start_page_uri(context.config), "quenwick://app/index.html");
  EXPECT_NE(std::string(context.bridge_script).find("__QUENWICK__"), std::string::npos);
}

// Only the four exact names map to a facility. Any other "shell." name is Refused, including a
// case variant and the bare prefix. A name without the prefix is NotShell.
TEST(AppConfiguration, OnlyFourShellFacilitiesAreOpenToThePage) {
  struct Case {
    const char* command;
    ShellFacility facility;
  };
  for (const Case& c :
       {Case{"shell.dialog.open_folder", ShellFacility::OpenFolderDialog},
        Case{"shell.window.minimize", ShellFacility::Minimize}, Case{"shell.window.close", ShellFacility::Close},
        Case{"shell.window.start_dragging", ShellFacility::StartDragging},
        Case{"shell.window.hide", ShellFacility::Refused}, Case{"shell.window.set_title", ShellFacility::Refused},
        Case{"shell.window.Minimize", ShellFacility::Refused}, Case{"shell.", ShellFacility::Refused},
        Case{"launch_game", ShellFacility::NotShell}}) {
    EXPECT_EQ(shell_facility(c.command), c.facility) << c.command;
  }
}

// Only URIs on the page's exact origin load, and never in a new window; host matching is exact, so
// "app.evil" and "appx" are refused. An outside URI opens externally only on a player's act: a
// ctrl- or shift-click with the primary button, or a new window from a link click or gesture.
// http, https, mailto and tel pass, matched in any case, while file and javascript are refused.
TEST(Navigation, OnlyThePageLoadsAndPlayersLinksGoToTheSystem) {
  constexpr std::string_view kOrigin = "quenwick://app";
  struct Case {
    NavigationRequest request;
    NavigationVerdict verdict;
  };
  const Case cases[] = {
      {{.uri = "quenwick://app/index.html"}, NavigationVerdict::Load},
      {{.uri = "quenwick://app.evil/index.html"}, NavigationVerdict::Refuse},
      {{.uri = "quenwick://appx/"}, NavigationVerdict::Refuse},
      {{.uri = "https://example.org/"}, NavigationVerdict::Refuse},
      {{.uri = "about:blank"}, NavigationVerdict::Refuse},
      // A plain click on an outside link is no player's request to leave.
      {{.uri = "https://example.org/", .link_click = true, .primary_button = true}, NavigationVerdict::Refuse},
      {{.uri = "https://example.org/", .link_click = true, .primary_button = true, .ctrl_or_shift = true},
       NavigationVerdict::OpenExternally},
      {{.uri = "HTTP://example.org/", .new_window = true, .link_click = true}, NavigationVerdict::OpenExternally},
      {{.uri = "mailto:help@example.org", .new_window = true, .user_gesture = true}, NavigationVerdict::OpenExternally},
      {{.uri = "tel:+100", .link_click = true, .primary_button = true, .ctrl_or_shift = true},
       NavigationVerdict::OpenExternally},
      {{.uri = "file:///etc/passwd", .new_window = true, .link_click = true}, NavigationVerdict::Refuse},
      {{.uri = "javascript:alert(1)", .link_click = true, .primary_button = true, .ctrl_or_shift = true},
       NavigationVerdict::Refuse},
      // A script opening a window without the player: nothing.
      {{.uri = "https://example.org/", .new_window = true}, NavigationVerdict::Refuse},
      // Our own page never opens in a second window.
      {{.uri = "quenwick://app/index.html", .new_window = true}, NavigationVerdict::Refuse},
      {{.uri = "https://example.org/", .link_click = true, .primary_button = false, .ctrl_or_shift = true},
       NavigationVerdict::Refuse},
  };
  for (const Case& c : cases) EXPECT_EQ(judge_navigation(c.request, kOrigin), c.verdict) << c.request.uri;
}

// A message must be an object with a string "cmd". A missing or null "args" becomes an empty
// object. Non-object args, a non-string cmd, a non-object message and broken JSON are all refused.
TEST(PageChannel, MessagesNeedACommandNameAndObjectArguments) {
  auto read = read_page_message(R"({"cmd":"save_settings","args":{"settings":{}}})");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->command, "save_settings");
  EXPECT_EQ(read->arguments, (nlohmann::json{{"settings", nlohmann::json::object()}}));
  EXPECT_EQ(read_page_message(R"({"cmd":"open_logs_folder"})")->arguments, nlohmann::json::object());
  EXPECT_EQ(read_page_message(R"({"cmd":"a","args":null})")->arguments, nlohmann::json::object());
  for (const char* bad : {"", "[]", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"a","args":[1]})", "{"}) {
    EXPECT_FALSE(read_page_message(bad).ok()) << bad;
  }
}

// The payload is parsed and written out again, so its keys come out sorted (message, percent,
// phase). Text that is not one complete JSON value is refused. The event name is written as a JSON
// string with its quotes escaped.
TEST(PageChannel, EventScriptCarriesThePayloadAsDataOnly) {
  EXPECT_EQ(*event_script("launcher-progress", R"({"phase":"download","percent":5,"message":"a"})"),
            R"(window.__QUENWICK__.emit("launcher-progress", {"message":"a","percent":5,"phase":"download"});)");
  // Text that would end the call and run as script stays inside a string.
  auto tricky = event_script("x\");alert(1);//", R"({"message":"\");alert(1);//</script>"})");
  ASSERT_TRUE(tricky.ok());
  EXPECT_EQ(*tricky, R"(window.__QUENWICK__.emit("x\");alert(1);//", {"message":"\");alert(1);//</script>"});)");
  EXPECT_FALSE(event_script("launcher-progress", "{\"phase\": ").ok());
  EXPECT_FALSE(event_script("launcher-progress", "1); alert(2").ok());
}

// Only "on" and "off" in any letter case are accepted. Unset, empty, padded or other values leave
// NEVER. acceleration_named returns nullopt for unknown names, even a prefix such as "of".
TEST(RenderingPolicy, TheViewNeverCompositesUnlessTheVariableNamesAnotherPolicy) {
  struct Case {
    std::optional<std::string> value;
    WebKitHardwareAccelerationPolicy policy;
  };
  const Case cases[] = {
      {std::nullopt, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
      {"", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
      {"on", WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS},
      {"ON", WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS},
      {"off", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
      {"Off", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
      // Anything else is ignored: the built-in choice stands.
      {" on", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
      {"1", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
      {"always", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
      {"on-demand", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
  };
  for (const Case& c : cases) {
    qw::testing::ScopedEnvironment variable(kCompositingVariable, c.value);
    EXPECT_EQ(chosen_acceleration(), c.policy) << c.value.value_or("(unset)");
  }
  EXPECT_EQ(acceleration_named("oN"), WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  EXPECT_EQ(acceleration_named("of"), std::nullopt);
}

// The first claim returns an instance that reports hand-overs through the GLib main loop. A later
// claim from another thread delivers its arguments and working folder, and the "ü" shows that
// non-ASCII arguments arrive unchanged.
TEST(SingleInstanceLock, TheFirstClaimListensAndLaterOnesHandOverWhatTheyCarry) {
  qw::testing::TempFolder folder;
  SingleInstance::Role role = SingleInstance::Role::HandedOver;
  auto first = SingleInstance::claim(folder.path(), "qw-test", {}, role);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(role, SingleInstance::Role::First);
  std::vector<SecondStart> heard;
  (*first)->listen([&](const SecondStart& start) { heard.push_back(start); });

  // The handing-over start waits for the answer, so the main loop turns meanwhile.
  SingleInstance::Role later_role = SingleInstance::Role::First;
  std::thread later([&] {
    auto claimed = SingleInstance::claim(folder.path(), "qw-test", {{"launcher", "--flag", "ü"}, "/work"}, later_role);
    EXPECT_TRUE(claimed.ok());
  });
  while (heard.empty()) g_main_context_iteration(nullptr, TRUE);
  later.join();
  EXPECT_EQ(later_role, SingleInstance::Role::HandedOver);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].arguments, (std::vector<std::string>{"launcher", "--flag", "ü"}));
  EXPECT_EQ(heard[0].working_folder, "/work");

  // Once the first has gone, the next start is the first again.
  first->reset();
  auto next = SingleInstance::claim(folder.path(), "qw-test", {}, role);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(role, SingleInstance::Role::First);
}

// The first claim holds the lock but never listens. A later claim with the short limit of 300
// therefore gets no answer and must fail with this error rather than hang.
TEST(SingleInstanceLock, AFirstInstanceThatNeverAnswersEndsTheWaitWithAnError) {
  qw::testing::TempFolder folder;
  SingleInstance::Role role = SingleInstance::Role::HandedOver;
  auto silent = SingleInstance::claim(folder.path(), "qw-test", {}, role);  // never listens
  ASSERT_TRUE(silent.ok());
  auto later = SingleInstance::claim(folder.path(), "qw-test", {}, role, 300);
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), "another launcher is running but does not answer");
}

}  // namespace
}  // namespace qw::shell::window
