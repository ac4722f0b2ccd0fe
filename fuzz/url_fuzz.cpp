// libFuzzer target: the URL parser, reference resolution and the file URL's
// local path. A URL's text must parse back to the same URL, so whatever parses
// serialises to a text that parses and serialises identically; the input read
// as a reference against a file manifest's kind of base must come out as such
// a text too, since the download hands it to the parser again, and a URL of
// another scheme ignores the base; a file URL's path is an absolute path whose
// dot segments are already gone.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "fuzz_support.hpp"

namespace {

using qw::fuzz::require;

// A file manifest's base with a folder path, one without, and a local one.
constexpr std::string_view kBases[] = {
    "https://cdn.example/client/1.2/",
    "http://cdn.example:8080/client/1.2",
    "file:///srv/client/1.2/",
};

void check_local_path(const qw::base::Url& url) {
  auto path = qw::base::file_url_to_path(url);
  if (!path) return;
  require(url.scheme() == "file", "only a file: URL names a local path");
  require(path->is_absolute(), "a file URL's path is absolute");
  for (const auto& part : *path) {
    require(part != "..", "a file URL's path climbs no folder");
  }
}

void check_round_trip(const qw::base::Url& url) {
  const std::string text = url.text();
  auto again = qw::base::parse_url(text);
  require(again.ok(), "a serialised URL parses again");
  require(again->text() == text, "a serialised URL serialises to itself");
  require(again->scheme() == url.scheme(), "a serialised URL keeps its scheme");
  require(again->host() == url.host(), "a serialised URL keeps its host");
  require(again->path() == url.path(), "a serialised URL keeps its path");
  require(qw::base::file_url_to_path(*again) == qw::base::file_url_to_path(url),
          "a serialised file URL names the same path");
}

// resolve_url_reference parses its base each time; the fixed bases are parsed once.
const std::vector<qw::base::Url>& parsed_bases() {
  static const auto* bases = [] {
    auto* parsed = new std::vector<qw::base::Url>();
    for (std::string_view text : kBases) {
      auto base = qw::base::parse_url(text);
      require(base.ok(), "every fixed base parses");
      parsed->push_back(*base);
    }
    return parsed;
  }();
  return *bases;
}

// alone: the input parsed without a base.
void check_resolution(const qw::base::Url& base, std::string_view reference, const qw::Result<qw::base::Url>& alone) {
  auto resolved = qw::base::parse_url(reference, base);
  if (alone && alone->scheme() != base.scheme()) {
    require(resolved && resolved->text() == alone->text(), "a URL of another scheme than the base's stands alone");
  }
  if (!resolved) {
    require(!resolved.error().empty(), "a refused reference names its fault");
    return;
  }
  check_round_trip(*resolved);
  check_local_path(*resolved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto url = qw::base::parse_url(input);
  if (url) {
    check_round_trip(*url);
    check_local_path(*url);
  } else {
    require(!url.error().empty(), "a refused URL names its fault");
  }

  for (const auto& base : parsed_bases()) check_resolution(base, input, url);
  return 0;
}
