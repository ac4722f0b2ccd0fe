/*
 * Parses URL text the way the URL Standard does: ignored characters are stripped, the scheme is
 * read and lower-cased, and the query and fragment are cut off and percent-encoded. For the
 * special schemes, the rest splits into userinfo, host, port and a list of path segments with dot
 * segments resolved; other schemes keep the rest as opaque text. Hosts are percent-decoded and
 * passed through IDNA ToASCII, then parsed as IPv4 when the last label is a number; bracketed
 * hosts go to inet_pton. Resolving against a base copies the base and replaces only the parts the
 * reference gives, merging the path segments.
 */
#include "base/url.hpp"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/text.hpp"

namespace qw::base {
namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return "";
}

// The Standard's percent-encode sets, each a superset of the one before it.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Bytes outside printable ASCII are encoded by every set; each later set encodes what the set it
// calls encodes plus its own list, so '?' stays in a query but is encoded in a path, and '/' is
// encoded only in userinfo.
bool must_encode(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return must_encode(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return must_encode(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return must_encode(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string encoded;
  encoded.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (must_encode(byte, set)) {
      encoded += fmt::format("%{:02X}", byte);
    } else {
      encoded += c;
    }
  }
  return encoded;
}

// "%" with two hex digits becomes that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digit positions are checked to lie inside the text, so a "%" near the end, as in "a%4",
    // is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) && is_ascii_hex_digit(text[i + 2])) {
      // The decoded byte may be a NUL or a slash; file_url_to_path checks for both after decoding.
      decoded += static_cast<char>(ascii_hex_digit_value(text[i + 1]) * 16 + ascii_hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// C0 controls and blanks around the text go; tabs and line breaks go everywhere.
std::string without_ignored_characters(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') kept += c;
  }
  return kept;
}

bool is_single_dot(std::string_view segment) { return segment == "." || equal_ignoring_ascii_case(segment, "%2e"); }

bool is_double_dot(std::string_view segment) {
  return segment == ".." || equal_ignoring_ascii_case(segment, ".%2e") || equal_ignoring_ascii_case(segment, "%2e.") ||
         equal_ignoring_ascii_case(segment, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view segment) {
  return segment.size() == 2 && is_ascii_alpha(segment[0]) && (segment[1] == ':' || segment[1] == '|');
}

// The segments of a special URL's path appended to those already there: "."
// dropped, ".." taking the segment before it away (never a file: URL's drive
// letter), each kept segment encoded.
void append_path_segments(std::vector<std::string>& segments, std::string_view path, bool file) {
  // Only one leading slash is a separator; each further one yields an empty segment, so "//a"
  // gives {"", "a"}.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    size_t slash = path.find('/');
    std::string_view piece = path.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    // A ".." at the end leaves an empty last segment, so the path still ends in a slash: "a/b/.."
    // gives {"a", ""}, printed "/a/".
    if (is_double_dot(piece)) {
      const bool drive_only = file && segments.size() == 1 && is_windows_drive_letter(segments[0]);
      if (!segments.empty() && !drive_only) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(piece)) {
      if (last) segments.emplace_back();
    } else {
      std::string segment(piece);
      // Only the first segment of a file path can be a drive letter; it is stored with ':' so that
      // later checks for a normalised drive letter see it.
      if (file && segments.empty() && is_windows_drive_letter(segment)) segment[1] = ':';
      segments.push_back(percent_encode(segment, EncodeSet::Path));
    }
    if (last) return;
    path.remove_prefix(slash + 1);
  }
}

std::vector<std::string> path_segments(std::string_view path, bool file) {
  std::vector<std::string> segments;
  append_path_segments(segments, path, file);
  return segments;
}

// "C:" or "c|" followed by the end of the path or a slash: the text names a
// drive rather than a file relative to the base's folder.
bool starts_with_windows_drive_letter(std::string_view path) {
  return path.size() >= 2 && is_windows_drive_letter(path.substr(0, 2)) && (path.size() == 2 || path[2] == '/');
}

bool is_normalised_windows_drive_letter(std::string_view segment) {
  return is_windows_drive_letter(segment) && segment[1] == ':';
}

bool is_forbidden_in_domain(unsigned char c) {
  // Rejects controls, space, DEL and the delimiters that would end or split a host. parse_host
  // applies this to the ToASCII output, after percent-decoding, so an encoded delimiter such as
  // "%2F" cannot pass as host text.
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

struct IdnaDeleter {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 ToASCII with the Standard's options: joiners and bidi checked,
// hyphens and DNS lengths not, nontransitional.
Result<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, IdnaDeleter> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
  if (U_FAILURE(status)) return fail("invalid host");
  // These are the errors the Standard's options leave unchecked; any other bit set in info.errors,
  // such as a bidi or joiner error, fails the host.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // A first guess with room for growth; on overflow, ICU reports the length it needs, and the
  // buffer is resized and the call repeated once.
  std::string ascii(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                            ascii.data(), static_cast<int32_t>(ascii.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      ascii.assign(static_cast<size_t>(length) + 1, '\0');
      continue;
    }
    // An empty result is refused as well, since empty labels are among the ignored errors.
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || length <= 0) return fail("invalid host");
    ascii.resize(static_cast<size_t>(length));
    return ascii;
  }
  return fail("invalid host");
}

// Always returns at least one part: "" gives {""}, "a..b" gives {"a", "", "b"}, and a trailing dot
// gives an empty last part.
std::vector<std::string_view> split_at_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool all_of(std::string_view text, bool (*test)(char)) {
  for (char c : text) {
    if (!test(c)) return false;
  }
  return true;
}

// Whether the Standard reads the host as an IPv4 address: its last label
// (a trailing dot aside) is a decimal or 0x number.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_at_dots(host);
  // One trailing dot is ignored, so "1.2.3.4." ends in "4"; a host made only of empty parts, such
  // as "" or ".", does not end in a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Accepts decimal digits here, so an octal-looking "017" also passes. A bare "0x" counts too,
  // because every character of its empty rest passes the test.
  if (!last.empty() && all_of(last, is_ascii_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         all_of(last.substr(2), is_ascii_hex_digit);
}

// One part of an IPv4 address: decimal, 0x hexadecimal or 0 octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // The prefix picks the radix: "0x1A" is 26, "017" is 8 * 1 + 7 = 15, and a lone "0" stays
  // decimal because its size is 1.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = ascii_hex_digit_value(c);
    // A character that is not a hex digit, or a digit beyond the radix such as '9' after a leading
    // 0, makes the part invalid.
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Pinned at 2^32, the value cannot overflow however long the part is, and it still fails every
    // limit that parse_ipv4 applies.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // too big already; stay put
  }
  return value;
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_at_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return fail("invalid IPv4 address");
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  const std::uint64_t last_limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

// "[...]" with the pieces in lower-case hex and the first longest run of two
// or more zero pieces written "::".
Result<std::string> parse_ipv6(std::string_view bracketed) {
  std::string inner(bracketed.substr(1, bracketed.size() - 2));
  std::array<unsigned char, 16> bytes{};
  // A '%' zone suffix is refused outright; inet_pton parses the rest into 16 bytes, most
  // significant first.
  if (inner.find('%') != std::string::npos || ::inet_pton(AF_INET6, inner.c_str(), bytes.data()) != 1) {
    return fail("invalid IPv6 address");
  }
  std::array<unsigned, 8> pieces{};
  for (size_t i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] * 256u + bytes[2 * i + 1];
  // best_length starts at 1, so only runs of two or more zero pieces are compressed, and the
  // strict '>' keeps the first of equal runs: "1:0:0:2:0:0:3:4" prints as "[1::2:0:0:3:4]".
  size_t best_start = 8, best_length = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) best_start = i, best_length = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string text = "[";
  for (size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // A run at the start needs both colons; elsewhere the previous piece has already written
      // one, and a run that reaches the end leaves "::" last, as in "[1::]".
      text += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    text += fmt::format("{:x}", pieces[i]);
    if (i != 7) text += ':';
  }
  return text + "]";
}

Result<std::string> parse_host(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    if (text.size() < 2 || text.back() != ']') return fail("invalid IPv6 address");
    return parse_ipv6(text);
  }
  // Decoding comes first, so "ex%61mple.com" and "example.com" give the same host.
  auto ascii = domain_to_ascii(percent_decode(text));
  if (!ascii) return ascii;
  for (char c : *ascii) {
    if (is_forbidden_in_domain(static_cast<unsigned char>(c))) return fail("invalid host");
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

Result<std::string> parse_port(std::string_view text, std::string_view scheme) {
  if (!all_of(text, is_ascii_digit)) return fail("invalid port");
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // Leading zeros were dropped first, so "000080" becomes "80" and then matches the default port;
  // at most five digits keeps stoul well inside its range.
  if (text.size() > 5 || (!text.empty() && std::stoul(std::string(text)) > 65535)) return fail("invalid port");
  if (text == default_port(scheme)) return std::string();
  return std::string(text);
}

// The first ":" outside brackets, which ends the host.
size_t port_colon(std::string_view host_and_port) {
  bool in_brackets = false;
  for (size_t i = 0; i < host_and_port.size(); ++i) {
    char c = host_and_port[i];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == ':' && !in_brackets) return i;
  }
  return std::string_view::npos;
}

std::string encoded_userinfo(std::string_view userinfo) {
  // The first colon splits the user from the password; later colons belong to the password and are
  // encoded. An empty password drops its colon, so "u:@h" keeps only "u".
  size_t colon = userinfo.find(':');
  std::string user = percent_encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
  std::string password =
      colon == std::string_view::npos ? "" : percent_encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
  return password.empty() ? user : user + ":" + password;
}

// The length of the scheme that begins the text, followed by ":"; 0 when
// the text begins with none.
size_t scheme_length(std::string_view text) {
  // A scheme must begin with a letter, so "1:" has none, while a drive path such as "C:/x" reads
  // as the scheme "c".
  if (text.empty() || !is_ascii_alpha(text[0])) return 0;
  size_t colon = 1;
  while (colon < text.size() &&
         (is_ascii_alnum(text[colon]) || text[colon] == '+' || text[colon] == '-' || text[colon] == '.')) {
    ++colon;
  }
  return colon < text.size() && text[colon] == ':' ? colon : 0;
}

std::string ascii_lowercase(std::string_view text) {
  std::string lower;
  for (char c : text) lower += ascii_lower(c);
  return lower;
}

// What follows the scheme, cut at the first "#" and at the first "?" before
// it; query and fragment percent-encoded.
struct Tail {
  std::string_view head;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

Tail split_tail(std::string_view rest, bool special) {
  Tail tail;
  // The '#' is cut first, so a '?' inside the fragment stays there: "a?b#c?d" gives the query "b"
  // and the fragment "c?d".
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    tail.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    tail.query = percent_encode(rest.substr(question + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    rest = rest.substr(0, question);
  }
  tail.head = rest;
  return tail;
}

bool begins_with_two_slashes(std::string_view text) {
  auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  return text.size() >= 2 && is_slash(text[0]) && is_slash(text[1]);
}

}  // namespace

std::string Url::text() const {
  std::string text = scheme_ + ":";
  if (special_) {
    text += "//";
    if (!userinfo_.empty()) text += userinfo_ + "@";
    text += host_.value_or("");
    if (!port_.empty()) text += ":" + port_;
    for (const auto& segment : segments_) text += "/" + segment;
  } else {
    text += opaque_;
  }
  if (query_) text += "?" + *query_;
  if (fragment_) text += "#" + *fragment_;
  return text;
}

std::string Url::path() const {
  if (special_) {
    std::string path;
    for (const auto& segment : segments_) path += "/" + segment;
    return path.empty() ? "/" : path;
  }
  // Another scheme's path follows its authority when it has one ("//host/...").
  std::string_view rest = opaque_;
  if (!rest.starts_with("//")) return std::string(rest);
  size_t slash = rest.find('/', 2);
  return slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
}

Result<Url> parse_url(std::string_view original) {
  const std::string input = without_ignored_characters(original);
  std::string_view text = input;
  const size_t colon = scheme_length(text);
  // Text without a scheme is relative; it needs the overload that takes a base.
  if (colon == 0) return fail("no scheme");

  Url url;
  url.scheme_ = ascii_lowercase(text.substr(0, colon));
  url.special_ = is_special(url.scheme_);
  // Query and fragment are split off before backslashes become slashes, so a backslash in them is
  // kept.
  Tail tail = split_tail(text.substr(colon + 1), url.special_);
  url.query_ = std::move(tail.query);
  url.fragment_ = std::move(tail.fragment);
  const std::string_view rest = tail.head;
  if (!url.special_) {
    // Never fetched nor read from disk: only the scheme matters.
    url.opaque_ = percent_encode(rest, EncodeSet::C0Control);
    return url;
  }

  const std::string head = with_forward_slashes(rest);
  std::string_view remaining = head;
  const bool file = url.scheme_ == "file";
  std::string_view path;
  if (file) {
    url.host_ = "";
    path = remaining;
    if (remaining.starts_with("//")) {
      remaining.remove_prefix(2);
      size_t slash = remaining.find('/');
      std::string_view host = remaining.substr(0, slash);
      path = slash == std::string_view::npos ? std::string_view() : remaining.substr(slash);
      if (is_windows_drive_letter(host)) {
        path = remaining;  // "file://C:/x": the drive letter begins the path
      } else if (!host.empty()) {
        auto parsed = parse_host(host);
        if (!parsed) return std::move(parsed).take_error();
        // A host of "localhost" is stored empty, so such a URL converts to a path just like one
        // with no host.
        url.host_ = *parsed == "localhost" ? "" : *parsed;
      }
    }
  } else {
    while (!remaining.empty() && remaining.front() == '/') remaining.remove_prefix(1);
    size_t slash = remaining.find('/');
    std::string_view authority = remaining.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : remaining.substr(slash);
    // The last '@' ends the userinfo, so in "u@v@h" the host is "h" and the first '@' is encoded
    // in the userinfo.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      url.userinfo_ = encoded_userinfo(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    size_t port_at = port_colon(authority);
    std::string_view host = authority.substr(0, port_at);
    if (host.empty()) return fail("empty host");
    auto parsed = parse_host(host);
    if (!parsed) return std::move(parsed).take_error();
    url.host_ = *parsed;
    if (port_at != std::string_view::npos) {
      auto port = parse_port(authority.substr(port_at + 1), url.scheme_);
      if (!port) return std::move(port).take_error();
      url.port_ = *port;
    }
  }
  url.segments_ = path_segments(path, file);
  return url;
}

Result<Url> parse_url(std::string_view original, const Url& base) {
  const std::string input = without_ignored_characters(original);
  std::string_view text = input;
  if (const size_t colon = scheme_length(text)) {
    // "http:x" against an http base is still relative; any other scheme starts afresh.
    const bool relative = base.special_ && ascii_lowercase(text.substr(0, colon)) == base.scheme_ &&
                          !begins_with_two_slashes(text.substr(colon + 1));
    // Any other scheme, or "//" after the same scheme, parses as an absolute URL on its own.
    if (!relative) return parse_url(text);
    text.remove_prefix(colon + 1);
  }
  // A base that is not special accepts only a fragment; any other reference fails in
  // with_fragment.
  if (!base.special_) return base.with_fragment(text);
  return base.with_relative_reference(text);
}

Result<Url> Url::with_fragment(std::string_view reference) const {
  if (!reference.starts_with('#')) return fail("base URL takes no relative reference");
  Url url = *this;
  url.fragment_ = percent_encode(reference.substr(1), EncodeSet::Fragment);
  return url;
}

Result<Url> Url::with_relative_reference(std::string_view reference) const {
  Tail tail = split_tail(reference, true);
  const std::string path = with_forward_slashes(tail.head);
  // A reference starting "//host" names a new authority: the whole reference is parsed again with
  // the base's scheme, so nothing else of the base survives.
  if (path.starts_with("//")) return qw::base::parse_url(scheme_ + ":" + std::string(reference));
  Url url = *this;
  url.fragment_ = std::move(tail.fragment);
  // An empty path keeps the base's path; the base's query stays unless the reference brings one,
  // so "#f" keeps it and "?q" replaces it, while the fragment always comes from the reference.
  if (path.empty()) {
    if (tail.query) url.query_ = std::move(tail.query);
    return url;
  }
  // With a path, the query always comes from the reference, even when the reference has none.
  url.query_ = std::move(tail.query);
  url.segments_ = segments_with(path);
  return url;
}

std::vector<std::string> Url::segments_with(std::string_view path) const {
  const bool file = scheme_ == "file";
  std::vector<std::string> segments;
  if (path.starts_with('/')) {
    // From the root a file: URL stays on the base's drive unless the path names one.
    if (file && !starts_with_windows_drive_letter(path.substr(1)) && !segments_.empty() &&
        is_normalised_windows_drive_letter(segments_.front())) {
      segments.push_back(segments_.front());
    }
  } else if (!(file && starts_with_windows_drive_letter(path))) {
    segments = segments_;
    // The base's last segment goes, but never a file: URL's lone drive letter.
    const bool drive_only = file && segments.size() == 1 && is_normalised_windows_drive_letter(segments[0]);
    // Base "/a/b" with "c" keeps "a" and then appends "c", giving "/a/c".
    if (!segments.empty() && !drive_only) segments.pop_back();
  }
  // Dot segments in the reference then act on the merged list: "../c" against "/a/b" gives "/c".
  append_path_segments(segments, path, file);
  return segments;
}

bool is_blank_url_text(std::string_view text) { return without_ignored_characters(text).empty(); }

std::optional<std::filesystem::path> file_url_to_path(const Url& url) {
  // Only a file URL with an empty host converts, and that includes one written with "localhost".
  if (url.scheme_ != "file" || url.host_ != "") return std::nullopt;
  std::string path;
  for (const auto& segment : url.segments_) {
    std::string name = percent_decode(segment);
    // A decoded "%2F" would add a path level and a "%00" would cut the name short as a C string,
    // so either one refuses the conversion.
    if (holds_nul(name) || name.find('/') != std::string::npos) return std::nullopt;
    path += "/" + name;
  }
  return std::filesystem::path(path);
}

// Form encoding: letters, digits and "*-._" stay, a space becomes '+', and every other byte
// becomes "%XX" in upper-case hex, so "a b&c" gives "a+b%26c".
std::string form_urlencode(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace qw::base
