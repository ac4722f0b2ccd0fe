// URLs read as the URL Standard reads them, alone or against a base: the
// addresses the launcher fetches, the file: URLs that name local sources and
// a file manifest's keys read against its base. One reading for all, so an
// address means the same whichever road takes it.
//
// Parsing drops C0 controls and blanks around the text and tabs and line
// breaks inside it, requires a scheme (nothing is guessed: "host/path" is no
// URL), reads "\" as "/" in special URLs (http, https, ws, wss, ftp, file),
// resolves "." and ".." segments (also written %2e), and percent-encodes what
// the Standard encodes (a space in the path becomes %20). Hosts of special
// URLs are lower-cased and IDNA-mapped, IPv4 numbers normalised. For other
// schemes only the scheme is looked at; the rest stays as written. No state;
// any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qw::base {

class Url {
 public:
  // The scheme in lower case, without the colon.
  const std::string& scheme() const { return scheme_; }
  // The host as serialised ("" for a file: URL on this machine); nullopt
  // when the URL has none.
  const std::optional<std::string>& host() const { return host_; }
  // The whole URL as text (the Standard's serialisation).
  std::string text() const;
  // The path as the parser writes it: percent-encoded, without query or
  // fragment; empty when the URL has none.
  std::string path() const;

 private:
  std::string scheme_;
  std::string userinfo_;  // "user" or "user:password", percent-encoded; empty when none
  std::optional<std::string> host_;
  std::string port_;                   // empty for none or the scheme's default
  std::vector<std::string> segments_;  // path segments of a special URL, percent-encoded
  std::string opaque_;                 // everything after "scheme:" of another URL
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool special_ = false;

  // This URL as the base of a reference with no scheme of its own.
  Result<Url> with_fragment(std::string_view reference) const;
  Result<Url> with_relative_reference(std::string_view reference) const;
  std::vector<std::string> segments_with(std::string_view path) const;

  friend Result<Url> parse_url(std::string_view text);
  friend Result<Url> parse_url(std::string_view text, const Url& base);
  friend std::optional<std::filesystem::path> file_url_to_path(const Url& url);
};

// Fails with a short English reason: "no scheme", "empty host", "invalid
// port", "invalid host", "invalid IPv4 address", "invalid IPv6 address".
Result<Url> parse_url(std::string_view text);

// The text read against a base URL, as the Standard reads a relative
// reference: "bin/a.dll" takes the place of the base's last segment, "/x" of
// its path, "?q" of its query, "#f" of its fragment, "//host/x" of all but
// its scheme. A text with a scheme of its own stands alone, but "https:x"
// against an https base is still relative. Against a base of another scheme
// than the special ones only a fragment is read; any other text without a
// scheme fails with "base URL takes no relative reference".
Result<Url> parse_url(std::string_view text, const Url& base);

// Whether nothing is left of the text once the characters that parsing
// ignores are dropped (C0 controls and blanks around it, tabs and line breaks
// inside it): read against a base, such a text names the base itself.
bool is_blank_url_text(std::string_view text);

// The local path a file: URL names, each segment percent-decoded; nullopt for
// any other scheme, a host other than this machine (a share), or a segment
// that decodes to NUL or "/", which no file name holds.
std::optional<std::filesystem::path> file_url_to_path(const Url& url);

// The application/x-www-form-urlencoded byte serialiser of the URL Standard:
// ASCII letters, digits, "*", "-", "." and "_" stay, a space becomes "+",
// every other byte of the UTF-8 text becomes "%" and two upper-case hex digits.
std::string form_urlencode(std::string_view text);

}  // namespace qw::base
