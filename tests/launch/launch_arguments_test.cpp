/*
 * Tests expand_launch_argument. It fills {gameDir}, {launcherVersion}, {token} and {device} in one
 * launch argument, each on the result of the one before. For an element containing ".swf", in any
 * case, and not already holding a lower-case qw_launch_token key, it also appends the launch keys,
 * with the token form-encoded. A blank token adds no keys.
 */
#include "launch/launch_arguments.hpp"

#include <gtest/gtest.h>

#include "platform/environment.hpp"

namespace qw::launch {
namespace {

// The device hash every case's inputs return.
const std::string kHash(64, 'a');

// The expected key tail, in its fixed order, ending with this platform's architecture name.
std::string keys(const std::string& encoded_token) {
  return "qw_launch_token=" + encoded_token + "&qw_device_hash=" + kHash +
         "&qw_launcher_version=1.0.0&qw_platform=linux&qw_arch=" + std::string(platform::architecture_name());
}

TEST(ExpandLaunchArgument, FillsPlaceholdersAndAddsTheLaunchKeysWhereTheRuleSays) {
  struct Case {
    std::string element, token, expected;
  };
  // A query is started with "?" when the element has none and continued with "&" when it does. The
  // ".SWF" match ignores case, but the key check does not: QW_LAUNCH_TOKEN still gets keys. In the
  // token, "&", "=" and "/" are percent-encoded, a space becomes "+", and UTF-8 bytes are
  // percent-encoded one by one.
  const Case cases[] = {
      {"{gameDir}\\QuenwickStandalone.SWF", "tok", "/games/Q\\QuenwickStandalone.SWF?" + keys("tok")},
      {"--version={launcherVersion}", "tok", "--version=1.0.0"},
      {"movie.swf?mode=full", "tok", "movie.swf?mode=full&" + keys("tok")},
      {"movie.swf?qw_launch_token=x", "tok", "movie.swf?qw_launch_token=x"},
      {"movie.swf?QW_LAUNCH_TOKEN=x", "tok", "movie.swf?QW_LAUNCH_TOKEN=x&" + keys("tok")},
      {"a.swfx", "tok", "a.swfx?" + keys("tok")},  // ".swf" anywhere counts
      {"{token}|game.swf", "a&b=c/d e", "a&b=c/d e|game.swf?" + keys("a%26b%3Dc%2Fd+e")},
      {"игра.swf", "т", "игра.swf?" + keys("%D1%82")},
      {"{device}", "tok", kHash},
      // Each placeholder is replaced on the result of the one before it.
      {"{token}", "{launcherVersion}", "1.0.0"},
      {"x.swf?{token}", "qw_launch_token=1", "x.swf?qw_launch_token=1"},
      // A blank token adds no keys; {token} still inserts it as it is.
      {"game.swf", "  ", "game.swf"},
      {"[{token}]", "", "[]"},
  };
  for (const auto& c : cases) {
    LaunchArgumentInputs inputs{"/games/Q", c.token, [] { return kHash; }};
    EXPECT_EQ(expand_launch_argument(c.element, inputs), c.expected) << c.element << " / " << c.token;
  }
}

// The hash callback is called once for {device} and again for the keys. The element therefore
// starts with "1", and the keys, cut off by substr, would carry "2".
TEST(ExpandLaunchArgument, AsksForTheDeviceHashForTheElementAndAgainForItsKeys) {
  int asked = 0;
  LaunchArgumentInputs inputs{"/g", "tok", [&asked] { return std::to_string(++asked); }};
  EXPECT_EQ(expand_launch_argument("{device}.swf", inputs).substr(0, 35), "1.swf?qw_launch_token=tok&qw_device");
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace qw::launch
