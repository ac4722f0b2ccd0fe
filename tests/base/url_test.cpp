#include "base/url.hpp"

#include <gtest/gtest.h>

#include "base/url_reference.hpp"

namespace qw::base {
namespace {

using namespace std::string_literals;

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

// Inputs and hrefs from the URL Standard's public test data that need no base,
// for the special schemes, whose whole reading the parser claims.
TEST(ParseUrl, GivesTheHrefsOfThePublicTestVectors) {
  const std::pair<std::string, const char*> cases[] = {
      {"http://example\t.\norg", "http://example.org/"},
      {"http://user:pass@foo:21/bar;par?b#c", "http://user:pass@foo:21/bar;par?b#c"},
      {"https://test:@test", "https://test@test/"},
      {"https://:@test", "https://test/"},
      {"http://f:21/ b ? d # e ", "http://f:21/%20b%20?%20d%20#%20e"},
      {"http://f:/c", "http://f/c"},
      {"http://f:00000000000000/c", "http://f:0/c"},
      {"http://f:00000000000000000000080/c", "http://f/c"},
      {"http://f:\n/c", "http://f/c"},
      {"http://&a:foo(b]c@d:2/", "http://&a:foo(b%5Dc@d:2/"},
      {"http://::@c@d:2", "http://:%3A%40c@d:2/"},
      {"http://foo.com:b@d/", "http://foo.com:b@d/"},
      {"http://foo.com/\\@", "http://foo.com//@"},
      {"http:\\\\a\\b:c\\d@foo.com\\", "http://a/b:c/d@foo.com/"},
      {"http://foo/path;a??e#f#g", "http://foo/path;a??e#f#g"},
      {"http://foo/abcd#foo?bar", "http://foo/abcd#foo?bar"},
      {"http://[::127.0.0.1]", "http://[::7f00:1]/"},
      {"http://[0:0:0:0:0:0:13.1.68.3]", "http://[::d01:4403]/"},
      {"http://[2001::1]:80", "http://[2001::1]/"},
      {"ftp:/example.com/", "ftp://example.com/"},
      {"wss:example.com/", "wss://example.com/"},
      {"http://example.com/foo/%2e%2", "http://example.com/foo/%2e%2"},
      {"http://example.com/foo/%2e./%2e%2e/.%2e/%2e.bar", "http://example.com/%2e.bar"},
      {"http://example.com////../..", "http://example.com//"},
      {"http://example.com/foo/bar//..", "http://example.com/foo/bar/"},
      {"http://example.com/foo%2\u00c2\u00a9zbar", "http://example.com/foo%2%C3%82%C2%A9zbar"},
      {"http://example.com/foo\t\u0091%91", "http://example.com/foo%C2%91%91"},
      {"http://example.com\\\\foo\\\\bar", "http://example.com//foo//bar"},
      {"http://example.com/\ufeff/foo", "http://example.com/%EF%BB%BF/foo"},
      {"http://www.google.com/foo?bar=baz# \u00bb", "http://www.google.com/foo?bar=baz#%20%C2%BB"},
      {"http://192.0x00A80001", "http://192.168.0.1/"},
      {"http://%25DOMAIN:foobar@foodomain.com/", "http://%25DOMAIN:foobar@foodomain.com/"},
      {"ws://foo:443/", "ws://foo:443/"},
      {"wss://foo:443/", "wss://foo/"},
      {"http:a:@www.example.com", "http://a@www.example.com/"},
      {"http://www.@pple.com", "http://www.@pple.com/"},
      {"http://GOO\u200b\u2060\ufeffgoo.com", "http://googoo.com/"},
      {"\0\x1b\x04\x12 http://example.com/\x1f \r "s, "http://example.com/"},
      {"http://www.foo\u3002bar.com", "http://www.foo.bar.com/"},
      {"https://x/\ufffd?\ufffd#\ufffd", "https://x/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD"},
      {"http://\uff27\uff4f.com", "http://go.com/"},
      {"https://fa\u00df.ExAmPlE/", "https://xn--fa-hia.example/"},
      {"http://%30%78%63%30%2e%30%32%35%30.01%2e", "http://192.168.0.1/"},
      {"http://\uff10\uff38\uff43\uff10\uff0e\uff10\uff12\uff15\uff10\uff0e\uff10\uff11", "http://192.168.0.1/"},
      {"http://../", "http://../"},
      {"https://@test@test@example:800/", "https://%40test%40test@example:800/"},
      {"http://`{}:`{}@h/`{}?`{}", "http://%60%7B%7D:%60%7B%7D@h/%60%7B%7D?`{}"},
      {"http://!\"$&'()*+,-.;=_`{}~/", "http://!\"$&'()*+,-.;=_`{}~/"},
      {"https://%e2%98%83", "https://xn--n3h/"},
      {"h\tt\nt\rp://h\to\ns\rt:9\t0\n0\r0/p\ta\nt\rh?q\tu\ne\rry#f\tr\na\rg", "http://host:9000/path?query#frag"},
      {"http://foo.bar/baz?qux#foo\bbar", "http://foo.bar/baz?qux#foo%08bar"},
      {"http://192.168.257.", "http://192.168.1.1/"},
      {"http://999999999", "http://59.154.201.255/"},
      {"http://0xffffffff", "http://255.255.255.255/"},
      {"https://0x.0x.0", "https://0.0.0.0/"},
      {"http://0X7F.0.0.0X7G", "http://0x7f.0.0.0x7g/"},
      {"http://[1:0::]", "http://[1::]/"},
      {"http://[1:0:1:0:1:0:1:0]", "http://[1:0:1:0:1:0:1:0]/"},
      {"http://example.org/test?\u2323", "http://example.org/test?%E2%8C%A3"},
      {"http://example.org/test?a#b\0c"s, "http://example.org/test?a#b%00c"},
      {"https://www.example.com/path{\x7fpath.html?query'\x7f=query#fragment<\x7f"
       "fragment",
       "https://www.example.com/path%7B%7Fpath.html?query%27%7F=query#fragment%3C%7Ffragment"},
      {"wss://joe: !\"$%&'()*+,-.:;<=>@[]^_`{|}~@host/",
       "wss://joe:%20!%22$%&'()*+,-.%3A%3B%3C%3D%3E%40%5B%5D%5E_%60%7B%7C%7D~@host/"},
      {"wss://host/dir/? !\"$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
       "wss://host/dir/?%20!%22$%&%27()*+,-./:;%3C=%3E?@[\\]^_`{|}~"},
      {"wss://host/dir/# !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
       "wss://host/dir/#%20!%22#$%&'()*+,-./:;%3C=%3E?@[\\]^_%60{|}~"},
      {"http://foo.09..", "http://foo.09../"},
  };
  for (const auto& [text, href] : cases) {
    auto url = parse_url(text);
    ASSERT_TRUE(url.ok()) << text << ": " << url.error();
    EXPECT_EQ(url->text(), href) << text;
  }
}

TEST(ParseUrl, RefusesWhatThePublicTestVectorsRefuse) {
  const std::string cases[] = {
      "http://f:b/c",
      "http://f: /c",
      "http://f:999999/c",
      "http://[1::2]:3:4",
      "http://2001::1]:80",
      "http://user:pass@/",
      "http://foo:-80/",
      "http:/:@/www.example.com",
      "http://@:www.example.com",
      "http://Goo%20 goo%7C|.com",
      "http://[:]",
      "http://GOO\u00a0\u3000goo.com",
      "http://%ef%b7%90zyx.com",
      "https://%EF%BF%BD",
      "http://a.b.c.XN--pokxncvks",
      "http://10.0.0.xn--pokxncvks",
      "http://\uff05\uff14\uff11.com",
      "http://%zz%66%a.com",
      "http://hello%00",
      "http://%3g%78%63%30%2e%30%32%35%30%2E.01",
      "http://[::1.2.3.]",
      "http://a\0b/"s,
      "http://a\x1f"
      "b/",
      "http://a^b",
      "http://ho%7Cst/",
      "https://example.com%A0/",
      "http://4294967296",
      "https://0x100000000/test",
      "https://%43%7C/",
      "https://[0:1.00.0.0.0]",
      "https://[0:1.23.23]",
      "http://#",
      "http://f:18446744073709551697/c",
      "http://[::127.0.0.0.1]",
      "http://0..0x300./",
      "http://1.2.3.08",
      "http://0x1.2.3.4.5",
      "http://foo.2.3.4",
      "http://foo.0x4.",
      "http://0999999999999999999/",
      "http://foo.0XFfFfFfFfFfFfFfFfFfAcE123",
      "http://\U0001f4a9.123/",
  };
  for (const auto& text : cases) {
    auto url = parse_url(text);
    EXPECT_FALSE(url.ok()) << text << " gave " << url->text();
  }
}

TEST(IsBlankUrlText, IsTrueWhenParsingWouldLeaveNothing) {
  const std::string blank[] = {"", " ", "\t\n\r", "\x01\x1f ", " \t\x0b\x0c", "\0"s};
  for (const auto& text : blank) EXPECT_TRUE(is_blank_url_text(text)) << text.size();
  const std::string not_blank[] = {"a", " /x ", "%20", "\x7f", "\xc2\xa0", "#", "?"};
  for (const auto& text : not_blank) EXPECT_FALSE(is_blank_url_text(text)) << text;
}

struct Reference {
  const char* base;
  std::string reference;
  const char* resolved;
};

// Most cases come from the URL Standard's public test data; every one of them
// follows the Standard's reading of a text against a base.
TEST(ResolveUrlReference, ReadsTheReferenceAsTheUrlStandardDoes) {
  constexpr const char* kBase = "http://example.org/foo/bar";
  const Reference cases[] = {
      {"https://cdn.example/client/1.2/", "bin/a.dll", "https://cdn.example/client/1.2/bin/a.dll"},
      {"https://cdn.example/client/1.2", "bin/a.dll", "https://cdn.example/client/bin/a.dll"},
      {"https://cdn.example/client/1.2/", "bin/a b#c?d", "https://cdn.example/client/1.2/bin/a%20b#c?d"},
      {"https://cdn.example/client/1.2/", "bin/\u0438\u0433\u0440\u0430.exe",
       "https://cdn.example/client/1.2/bin/%D0%B8%D0%B3%D1%80%D0%B0.exe"},
      {"https://cdn.example/client/1.2/", "bin/{x}^`|\"<>.dll",
       "https://cdn.example/client/1.2/bin/%7Bx%7D%5E%60|%22%3C%3E.dll"},
      {"https://cdn.example/client/1.2/", "%2e%2e/%2E%2e/x", "https://cdn.example/x"},
      {"https://cdn.example/client/1.2/", "http://foo.0x4.example/", "http://foo.0x4.example/"},
      {"file:///srv/client/", "bin/a.dll?v=2", "file:///srv/client/bin/a.dll?v=2"},
      {"file:///C:/client/", "/bin/a.dll", "file:///C:/bin/a.dll"},
      {"file:///C:/client/", "/D|/a.dll", "file:///D:/a.dll"},
      {"file:///srv/client/", "C|/a.dll", "file:///C:/a.dll"},
      {"file:///C:/", "../../a.dll", "file:///C:/a.dll"},
      {"file://server/share/client/", "a.dll", "file://server/share/client/a.dll"},
      {"file:///srv/client/", "file:a.dll", "file:///srv/client/a.dll"},
      {kBase, "http:foo.com", "http://example.org/foo/foo.com"},
      {kBase, "\t   :foo.com   \n", "http://example.org/foo/:foo.com"},
      {kBase, "a:\t foo.com", "a: foo.com"},
      {kBase, "  \t", "http://example.org/foo/bar"},
      {kBase, ":foo.com\\", "http://example.org/foo/:foo.com/"},
      {kBase, ":#", "http://example.org/foo/:#"},
      {kBase, "#\\", "http://example.org/foo/bar#\\"},
      {kBase, "#;?", "http://example.org/foo/bar#;?"},
      {kBase, "?", "http://example.org/foo/bar?"},
      {kBase, "/:23", "http://example.org/:23"},
      {kBase, "\\x", "http://example.org/x"},
      {kBase, "\\\\x\\hello", "http://x/hello"},
      {kBase, "foo://", "foo://"},
      {kBase, "http::@c:29", "http://example.org/foo/:@c:29"},
      {kBase, "http:\\\\foo.com\\", "http://foo.com/"},
      {kBase, "foo:////://///", "foo:////://///"},
      {kBase, "//foo/bar", "http://foo/bar"},
      {kBase, "[61:24:74]:98", "http://example.org/foo/[61:24:74]:98"},
      {kBase, "http:[61:27]/:foo", "http://example.org/foo/[61:27]/:foo"},
      {kBase, "http:/example.com/", "http://example.org/example.com/"},
      {kBase, "https:example.com/", "https://example.com/"},
      {kBase, "/a/ /c", "http://example.org/a/%20/c"},
      {kBase, "/a/%2f/c", "http://example.org/a/%2f/c"},
      {kBase, "#\u03b2", "http://example.org/foo/bar#%CE%B2"},
      {kBase, "data:text/html,test#test", "data:text/html,test#test"},
      {kBase, "??a=b&c=d", "http://example.org/foo/bar??a=b&c=d"},
      {kBase, "http:", "http://example.org/foo/bar"},
      {kBase, "", "http://example.org/foo/bar"},
      {kBase, " foo.com  ", "http://example.org/foo/foo.com"},
      {kBase, "/", "http://example.org/"},
      {kBase, "#", "http://example.org/foo/bar#"},
      {kBase, "/a/b/c", "http://example.org/a/b/c"},
      {kBase, "/a%2fc", "http://example.org/a%2fc"},
      {kBase, "\\\\server\\file", "http://server/file"},
      {kBase, "/\\server/file", "http://server/file"},
      {kBase, "http:\\\\a\\b:c\\d@foo.com\\", "http://a/b:c/d@foo.com/"},
      {kBase, "http:example.com/", "http://example.org/foo/example.com/"},
      {kBase, "https:/example.com/", "https://example.com/"},
      {kBase, "ftp:/example.com/", "ftp://example.com/"},
      {kBase, "ftp:example.com/", "ftp://example.com/"},
      {kBase, "ws:example.com/", "ws://example.com/"},
      {kBase, "madeupscheme:/example.com/", "madeupscheme:/example.com/"},
      {kBase, "c:/foo", "c:/foo"},
      {"http://www.example.com/test", ".", "http://www.example.com/"},
      {"http://www.example.com/test", "../../test.txt", "http://www.example.com/test.txt"},
      {"http://www.example.com/test", "\u4e2d/test.txt", "http://www.example.com/%E4%B8%AD/test.txt"},
      {"http://www.example.com/test", "//www.example2.com", "http://www.example2.com/"},
      {"http://user:pass@example.org:21/smth", "", "http://user:pass@example.org:21/smth"},
      {"http://user:pass@example.org:21/smth", "/some/path", "http://user:pass@example.org:21/some/path"},
      {"https://example.org/##link", "#link", "https://example.org/#link"},
      {"https://example.org/foo/bar", "sc:", "sc:"},
      {"data:,", "#x", "data:,#x"},
      {"test:test?test", "#", "test:test?test#"},
  };
  for (const auto& [base, reference, resolved] : cases) {
    auto url = resolve_url_reference(base, reference);
    ASSERT_TRUE(url.ok()) << base << " + " << reference << ": " << url.error();
    EXPECT_EQ(*url, resolved) << base << " + " << reference;
    EXPECT_EQ(parse_url(*url)->text(), *url) << base << " + " << reference;
  }
}

TEST(ResolveUrlReference, FailsWhereTheUrlStandardFails) {
  const Reference cases[] = {
      {"not a url", "a.dll", "no scheme"},
      {"https://cdn.example/client/", "http://foo.0x4", "invalid IPv4 address"},
      {"https://cdn.example/client/", "//", "empty host"},
      {"https://cdn.example/client/", "\\\\x:99999/", "invalid port"},
      {"https://example.org/foo/bar", "http:", "empty host"},
      {"http://example.org/foo/bar", "http://f:b/c", "invalid port"},
      {"http://example.org/foo/bar", "http://f: /c", "invalid port"},
      {"http://example.org/foo/bar", "http://[1::2]:3:4", "invalid port"},
      {"http://example.org/foo/bar", "http://2001::1]", "invalid port"},
      {"http://example.org/foo/bar", "\\\\a b\\x", "invalid host"},
      {"sc:sd", "i", "base URL takes no relative reference"},
      {"sc:sd", "?i", "base URL takes no relative reference"},
  };
  for (const auto& [base, reference, message] : cases) {
    auto url = resolve_url_reference(base, reference);
    ASSERT_FALSE(url.ok()) << base << " + " << reference << " gave " << *url;
    EXPECT_EQ(url.error(), message) << base << " + " << reference;
  }
}

}  // namespace
}  // namespace qw::base
