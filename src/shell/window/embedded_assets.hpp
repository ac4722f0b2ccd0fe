// The page, the bridge script and the program icon as compiled into the
// program (generated at build time from web/dist, the bridge script and
// icons/icon.ico), and the serving side: lookup by path, brotli decoding and
// the content type. Any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qw::shell::window {

struct EmbeddedAsset {
  std::string_view key;                   // absolute path on the page's origin, "/index.html"
  std::span<const unsigned char> stream;  // brotli, 22-bit window
  std::size_t decoded_size;
};

struct EmbeddedIcon {
  int width;
  int height;
  std::span<const unsigned char> rgba;  // rows top-down, 4 bytes a pixel
};

std::span<const EmbeddedAsset> embedded_assets();
std::span<const EmbeddedIcon> embedded_icons();
// The script injected at document start of the page (NUL-terminated).
const char* embedded_bridge_script();

struct ServedAsset {
  std::string bytes;
  std::string content_type;
};

// The asset at a path ("/" is index.html), decoded. Fails for an unknown path
// or a stream that does not decode to its recorded size.
Result<ServedAsset> serve_asset(std::string_view path);

}  // namespace qw::shell::window
