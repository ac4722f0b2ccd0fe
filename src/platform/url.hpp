// URLs, parsed by libcurl's URL API.
//
// Any scheme parses (as the URL Standard allows); blanks and non-ASCII in the
// text are percent-encoded on the way in.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

struct Curl_URL;

namespace qw::platform {

class Url {
 public:
  // The scheme in lower case, without the colon.
  std::string scheme() const;
  // The whole URL as text.
  std::string text() const;
  // The path as the parser writes it: percent-encoded, without query or
  // fragment; empty when the URL has none.
  std::string path() const;

 private:
  struct HandleDeleter {
    void operator()(Curl_URL* handle) const;
  };
  explicit Url(Curl_URL* handle) : handle_(handle) {}

  std::unique_ptr<Curl_URL, HandleDeleter> handle_;

  friend Result<Url> parse_url(std::string_view text);
  friend std::optional<std::filesystem::path> file_url_to_path(const Url& url);
};

// Fails with libcurl's text for the fault ("Bad scheme", "Bad file:// URL", ...).
Result<Url> parse_url(std::string_view text);

// The local path a file: URL names, percent-escapes decoded; nullopt for any
// other scheme, a host other than this machine, or an escape that decodes to NUL.
std::optional<std::filesystem::path> file_url_to_path(const Url& url);

}  // namespace qw::platform
