#include "platform/url.hpp"

#include <curl/curl.h>

#include <cctype>

namespace qw::platform {
namespace {

// The part as text, or nullopt when the URL has none or it cannot be given.
std::optional<std::string> url_part(CURLU* handle, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

}  // namespace

void Url::HandleDeleter::operator()(Curl_URL* handle) const { curl_url_cleanup(handle); }

std::string Url::scheme() const {
  std::string scheme = url_part(handle_.get(), CURLUPART_SCHEME, 0).value_or("");
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

std::string Url::text() const { return url_part(handle_.get(), CURLUPART_URL, 0).value_or(""); }

std::string Url::path() const { return url_part(handle_.get(), CURLUPART_PATH, 0).value_or(""); }

Result<Url> parse_url(std::string_view text) {
  // libcurl reads a C string: a NUL would silently cut the URL short.
  if (text.find('\0') != std::string_view::npos) return fail("URL contains a NUL character");
  Url url(curl_url());
  if (!url.handle_) return fail(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  std::string copy(text);
  CURLUcode code =
      curl_url_set(url.handle_.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  return url;
}

std::optional<std::filesystem::path> file_url_to_path(const Url& url) {
  if (url.scheme() != "file") return std::nullopt;
  // libcurl drops "localhost" and refuses other hosts of a file: URL.
  if (url_part(url.handle_.get(), CURLUPART_HOST, 0)) return std::nullopt;
  // Decoding refuses %00, which no path can hold.
  auto path = url_part(url.handle_.get(), CURLUPART_PATH, CURLU_URLDECODE);
  if (!path) return std::nullopt;
  // "file:tmp/x" is "file:///tmp/x" to the URL Standard.
  if (path->empty() || path->front() != '/') path->insert(0, "/");
  return std::filesystem::path(*path);
}

}  // namespace qw::platform
