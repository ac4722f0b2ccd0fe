#include "base/url.hpp"

#include <gtest/gtest.h>

namespace qw::base {
namespace {

TEST(FileUrlToPath, DecodesThePathOfLocalFileUrls) {
  const std::pair<std::string, const char*> cases[] = {
      {"file:///srv/games/manifest.json", "/srv/games/manifest.json"},
      {"FILE:///srv/x.json", "/srv/x.json"},
      {"file://localhost/srv/x.json", "/srv/x.json"},
      {"file://LocalHost/srv/x.json", "/srv/x.json"},
      {"file:///srv/%D0%B8%D0%B3%D1%80%D1%8B/a%20b.json", "/srv/игры/a b.json"},
      {"file:///srv/a b.json", "/srv/a b.json"},
      {"file:/srv/x.json", "/srv/x.json"},
      {"file:srv/x.json", "/srv/x.json"},
      // Backslashes are slashes in a file: URL.
      {"file:\\\\\\srv\\x.json", "/srv/x.json"},
      // Dot segments go, also when percent-encoded.
      {"file:///srv/%2e%2e/y", "/y"},
      {"file:///srv/a/%2E/b/.%2E/c", "/srv/a/c"},
      {"file:///../../srv/x", "/srv/x"},
      // Controls and blanks around the text, tabs and line breaks inside it.
      {"\x01 file:///srv/x.json\n ", "/srv/x.json"},
      {"file:///s\trv/x\n.json", "/srv/x.json"},
  };
  for (const auto& [text, path] : cases) {
    auto url = parse_url(text);
    ASSERT_TRUE(url.ok()) << text << ": " << url.error();
    EXPECT_EQ(url->scheme(), "file");
    EXPECT_EQ(file_url_to_path(*url), std::filesystem::path(path)) << text;
  }
}

TEST(FileUrlToPath, GivesNothingForOtherSchemesHostsAndUnusableNames) {
  for (std::string text : {"https://cdn.example/manifest.json", "file:///srv/%00x.json", "file:///srv/a%2Fb.json",
                           "file://127.0.0.1/tmp/x", "file://fileserver/share/m.json"}) {
    auto url = parse_url(text);
    ASSERT_TRUE(url.ok()) << text << ": " << url.error();
    EXPECT_EQ(file_url_to_path(*url), std::nullopt) << text;
  }
  EXPECT_EQ(parse_url("file://127.0.0.1/tmp/x")->host(), "127.0.0.1");
}

TEST(ParseUrl, WritesAddressesOutAsTheUrlStandardDoes) {
  const std::pair<std::string, const char*> cases[] = {
      {"HTTPS://cdn.example/a b", "https://cdn.example/a%20b"},
      {" \t\x01https://cdn.example/m.json \n", "https://cdn.example/m.json"},
      {"https://cdn.exa\tmple/m\n.json", "https://cdn.example/m.json"},
      {"https://cdn.example", "https://cdn.example/"},
      {"http://EXAMPLE.com:80/a/./b/../c", "http://example.com/a/c"},
      {"http://example.com/a/%2E%2e/b/.", "http://example.com/b/"},
      {"https://cdn.example:0443/x", "https://cdn.example/x"},
      {"http://cdn.example:8080/x", "http://cdn.example:8080/x"},
      {"http://127.1:8080/", "http://127.0.0.1:8080/"},
      {"http://0x7f.0.0.01/", "http://127.0.0.1/"},
      {"http://[0:0::1]:81/", "http://[::1]:81/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"https://user:pa ss@cdn.example/", "https://user:pa%20ss@cdn.example/"},
      {"https:\\\\cdn.example\\a\\b", "https://cdn.example/a/b"},
      {"https:cdn.example/x", "https://cdn.example/x"},
      {"https://cdn.example/q?a b'\\#f g", "https://cdn.example/q?a%20b%27\\#f%20g"},
      {"https://cdn.example/%7e{x}^", "https://cdn.example/%7e%7Bx%7D%5E"},
      {std::string("https://a.example/\0/x", 21), "https://a.example/%00/x"},
      {"https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84/m.json",
       "https://xn--e1afmkfd.xn--p1ai/m.json"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
  };
  for (const auto& [text, written] : cases) {
    auto url = parse_url(text);
    ASSERT_TRUE(url.ok()) << text << ": " << url.error();
    EXPECT_EQ(url->text(), written) << text;
  }
}

TEST(ParseUrl, RejectsTextThatIsNoUrl) {
  const std::pair<std::string, const char*> cases[] = {
      {"manifest.json", "no scheme"},
      {"127.0.0.1:18765/m1.json", "no scheme"},
      {"/srv/manifest.json", "no scheme"},
      {"  ", "no scheme"},
      {"https://", "empty host"},
      {"https://user@/x", "empty host"},
      {"https://cdn.example:99999/", "invalid port"},
      {"https://cdn.example:8a/", "invalid port"},
      {"https://cdn exa.example/", "invalid host"},
      {"https://a%2Fb/", "invalid host"},
      {"https://xn--a.example/", "invalid host"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[g::1]/", "invalid IPv6 address"},
  };
  for (const auto& [text, message] : cases) {
    auto url = parse_url(text);
    ASSERT_FALSE(url.ok()) << text << " gave " << url->text();
    EXPECT_EQ(url.error(), message) << text;
  }
}

}  // namespace
}  // namespace qw::base
