/*
 * Serves the compiled-in page files. serve_asset finds an asset by its exact key in a linear scan
 * and decodes its brotli stream into a buffer of the recorded size. It pairs the result with a
 * content type chosen from the key's suffix.
 */
#include "shell/window/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace qw::shell::window {

namespace {

const EmbeddedAsset* find_asset(std::string_view path) {
  // Only the bare root maps to index.html; a folder path such as /docs/ finds nothing.
  if (path == "/") path = "/index.html";
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (asset.key == path) return &asset;
  }
  return nullptr;
}

// From the key's extension; application/octet-stream for others.
std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".jpg", "image/jpeg"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
  }};
  for (const auto& [extension, type] : kTypes) {
    // The first matching suffix wins; .woff2 is not listed, so it is served as
    // application/octet-stream.
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace

Result<ServedAsset> serve_asset(std::string_view path) {
  const EmbeddedAsset* asset = find_asset(path);
  if (!asset) return fail("no page file at " + std::string(path));
  ServedAsset served{std::string(asset->decoded_size, '\0'), std::string(content_type_for(asset->key))};
  std::size_t size = served.bytes.size();
  BrotliDecoderResult decoded = BrotliDecoderDecompress(asset->stream.size(), asset->stream.data(), &size,
                                                        reinterpret_cast<std::uint8_t*>(served.bytes.data()));
  // A stream that needs more room than decoded_size does not end in SUCCESS, and a shorter output
  // is refused too.
  if (decoded != BROTLI_DECODER_RESULT_SUCCESS || size != asset->decoded_size) {
    return fail("the embedded page file " + std::string(asset->key) + " is damaged");
  }
  return served;
}

}  // namespace qw::shell::window
