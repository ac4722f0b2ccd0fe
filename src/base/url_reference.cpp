#include "base/url_reference.hpp"

#include <curl/curl.h>

#include <memory>

namespace qw::base {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

}  // namespace

Result<std::string> resolve_url_reference(std::string_view base_url, std::string_view reference) {
  // libcurl reads C strings: a NUL would silently cut either text short.
  if (base_url.find('\0') != std::string_view::npos || reference.find('\0') != std::string_view::npos) {
    return fail("URL contains a NUL character");
  }
  std::unique_ptr<CURLU, UrlHandleDeleter> url(curl_url());
  if (!url) return fail(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
  if (CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, std::string(base_url).c_str(), flags)) {
    return fail(curl_url_strerror(code));
  }
  // Setting a relative URL on a handle that holds one resolves it against that one.
  if (CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, std::string(reference).c_str(), flags)) {
    return fail(curl_url_strerror(code));
  }
  char* text = nullptr;
  if (CURLUcode code = curl_url_get(url.get(), CURLUPART_URL, &text, 0)) return fail(curl_url_strerror(code));
  std::string resolved(text);
  curl_free(text);
  return resolved;
}

}  // namespace qw::base
