/*
 * Tests parse_url and file_url_to_path: which spellings of a file URL give a local path with
 * percent escapes decoded, which texts parse_url refuses and with which message, and how text()
 * spells a parsed URL.
 */
#include "platform/url.hpp"

#include <gtest/gtest.h>

namespace qw::platform {
namespace {

TEST(FileUrlToPath, DecodesThePathOfLocalFileUrls) {
  // The scheme matches without regard to case, localhost counts as this machine, blanks may be
  // escaped or bare, and forms with one slash or none still give an absolute path.
  const std::pair<const char*, const char*> cases[] = {
      {"file:///srv/games/manifest.json", "/srv/games/manifest.json"},
      {"FILE:///srv/x.json", "/srv/x.json"},
      {"file://localhost/srv/x.json", "/srv/x.json"},
      {"file:///srv/%D0%B8%D0%B3%D1%80%D1%8B/a%20b.json", "/srv/игры/a b.json"},
      {"file:///srv/a b.json", "/srv/a b.json"},
      {"file:/srv/x.json", "/srv/x.json"},
      {"file:srv/x.json", "/srv/x.json"},
  };
  for (const auto& [text, path] : cases) {
    auto url = parse_url(text);
    ASSERT_TRUE(url.ok()) << text << ": " << url.error();
    EXPECT_EQ(url->scheme(), "file");
    EXPECT_EQ(file_url_to_path(*url), std::filesystem::path(path)) << text;
  }
}

TEST(FileUrlToPath, GivesNothingForOtherSchemesAndUnusablePaths) {
  // An https URL has no local path, and a path whose escape decodes to a NUL gives none either.
  for (const char* text : {"https://cdn.example/manifest.json", "file:///srv/%00x.json"}) {
    auto url = parse_url(text);
    ASSERT_TRUE(url.ok()) << text;
    EXPECT_EQ(file_url_to_path(*url), std::nullopt) << text;
  }
}

TEST(ParseUrl, RejectsTextThatIsNoUrl) {
  const std::pair<std::string, const char*> cases[] = {
      {"manifest.json", "Bad scheme"},
      {"file://fileserver/share/m.json", "Bad file:// URL"},  // a remote host
      {std::string("https://a.example/\0/x", 21), "URL contains a NUL character"},
  };
  for (const auto& [text, message] : cases) {
    auto url = parse_url(text);
    ASSERT_FALSE(url.ok()) << text;
    EXPECT_EQ(url.error(), message);
  }
  // The uppercase scheme comes back lowercase and the bare blank as %20.
  EXPECT_EQ(parse_url("HTTPS://cdn.example/a b")->text(), "https://cdn.example/a%20b");
}

}  // namespace
}  // namespace qw::platform
