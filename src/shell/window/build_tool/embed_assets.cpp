// Build-time tool: turns the built page, the bridge script and the program
// icon into one C++ source that the window front end links.
//
// usage: qw_embed_assets <page dist folder> <bridge script> <icon.ico> <out.cpp>
//
// Every page file becomes a brotli stream with a 22-bit window. Files that are
// compressed already (JPEG, PNG) are written as one uncompressed meta-block and
// an empty last one: recompressing them gains nothing and costs start time.
// Each stream is decoded again here, so a faulty stream fails the build, not
// the launcher. The icon's images (32-bit BMP entries) become RGBA pixels.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kWindowBits = 22;
constexpr std::size_t kMaxMetaBlock = std::size_t{1} << 24;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "qw_embed_assets: %s\n", message.c_str());
  std::exit(1);
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes bits least significant first, as brotli streams are packed.
class BitWriter {
 public:
  void put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      if (used_ == 0) out_.push_back(0);
      out_.back() |= static_cast<std::uint8_t>(((value >> i) & 1u) << used_);
      used_ = (used_ + 1) % 8;
    }
  }
  void align() { used_ = 0; }
  void raw(const std::uint8_t* data, std::size_t size) {
    align();
    out_.insert(out_.end(), data, data + size);
  }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
  int used_ = 0;
};

// WBITS 22: a one, then 22 - 17 in three bits. Each chunk an uncompressed
// meta-block (not last), then an empty last meta-block.
Bytes stored_stream(const Bytes& data) {
  BitWriter bits;
  bits.put(1, 1);
  bits.put(kWindowBits - 17, 3);
  for (std::size_t at = 0; at < data.size(); at += kMaxMetaBlock) {
    std::size_t length = std::min(kMaxMetaBlock, data.size() - at);
    std::uint32_t stored = static_cast<std::uint32_t>(length - 1);
    int nibbles = stored < (1u << 16) ? 4 : stored < (1u << 20) ? 5 : 6;
    bits.put(0, 1);  // ISLAST
    bits.put(static_cast<std::uint32_t>(nibbles - 4), 2);
    bits.put(stored, nibbles * 4);
    bits.put(1, 1);  // ISUNCOMPRESSED
    bits.raw(data.data() + at, length);
  }
  bits.put(1, 1);  // ISLAST
  bits.put(1, 1);  // ISLASTEMPTY
  return bits.take();
}

Bytes compressed_stream(const Bytes& data) {
  BrotliEncoderState* encoder = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  if (!encoder) die("out of memory");
  BrotliEncoderSetParameter(encoder, BROTLI_PARAM_QUALITY, BROTLI_MAX_QUALITY);
  BrotliEncoderSetParameter(encoder, BROTLI_PARAM_LGWIN, kWindowBits);
  BrotliEncoderSetParameter(encoder, BROTLI_PARAM_MODE, BROTLI_MODE_TEXT);
  Bytes out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  std::size_t available_in = data.size();
  const std::uint8_t* next_in = data.data();
  std::size_t available_out = out.size();
  std::uint8_t* next_out = out.data();
  bool done = BrotliEncoderCompressStream(encoder, BROTLI_OPERATION_FINISH, &available_in, &next_in, &available_out,
                                          &next_out, nullptr) &&
              BrotliEncoderIsFinished(encoder);
  BrotliEncoderDestroyInstance(encoder);
  if (!done) die("brotli compression failed");
  out.resize(out.size() - available_out);
  return out;
}

void check_round_trip(const std::string& key, const Bytes& stream, const Bytes& original) {
  Bytes decoded(original.size());
  std::size_t decoded_size = decoded.size();
  if (BrotliDecoderDecompress(stream.size(), stream.data(), &decoded_size, decoded.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded_size != original.size() || decoded != original) {
    die("the stream of " + key + " does not decode to its file");
  }
}

bool is_compressed_format(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return extension == ".jpg" || extension == ".jpeg" || extension == ".png" || extension == ".woff2";
}

struct IconImage {
  int width = 0;
  int height = 0;
  Bytes rgba;
};

std::uint32_t little(const Bytes& data, std::size_t at, int size) {
  if (at + static_cast<std::size_t>(size) > data.size()) die("icon file is truncated");
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | data[at + static_cast<std::size_t>(i)];
  return value;
}

// 32-bit BMP entries only: rows bottom-up, BGRA, the AND mask unused since
// the alpha channel carries the shape.
std::vector<IconImage> icon_images(const Bytes& ico) {
  if (little(ico, 0, 2) != 0 || little(ico, 2, 2) != 1) die("not an icon file");
  std::vector<IconImage> images;
  std::uint32_t count = little(ico, 4, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
    int width = ico[entry] == 0 ? 256 : ico[entry];
    int height = ico[entry + 1] == 0 ? 256 : ico[entry + 1];
    std::size_t offset = little(ico, entry + 12, 4);
    if (little(ico, offset, 4) != 40 || little(ico, offset + 14, 2) != 32) die("icon image is not a 32-bit bitmap");
    IconImage image{width, height, Bytes(static_cast<std::size_t>(width) * height * 4)};
    std::size_t pixels = offset + 40;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::size_t from = pixels + (static_cast<std::size_t>(height - 1 - y) * width + x) * 4;
        std::size_t to = (static_cast<std::size_t>(y) * width + x) * 4;
        if (from + 4 > ico.size()) die("icon file is truncated");
        image.rgba[to] = ico[from + 2];
        image.rgba[to + 1] = ico[from + 1];
        image.rgba[to + 2] = ico[from];
        image.rgba[to + 3] = ico[from + 3];
      }
    }
    images.push_back(std::move(image));
  }
  return images;
}

void write_array(std::ostream& out, const std::string& name, const Bytes& bytes) {
  out << "alignas(16) const unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n";
    out << static_cast<unsigned>(bytes[i]) << ',';
  }
  if (bytes.empty()) out << '0';
  out << "\n};\n";
}

std::string string_literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) die("usage: qw_embed_assets <dist> <bridge.js> <icon.ico> <out.cpp>");
  fs::path dist = argv[1];
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) die("no page files in " + dist.string() + " (was the page built?)");

  std::ostringstream out;
  out << "// Generated by qw_embed_assets from the built page; do not edit.\n"
      << "#include \"shell/window/embedded_assets.hpp\"\n\nnamespace qw::shell::window {\nnamespace {\n";
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Bytes original = read_file(files[i]);
    std::string key = "/" + fs::relative(files[i], dist).generic_string();
    Bytes stream = is_compressed_format(files[i]) ? stored_stream(original) : compressed_stream(original);
    check_round_trip(key, stream, original);
    std::string name = "asset_" + std::to_string(i);
    write_array(out, name, stream);
    std::ostringstream row;
    row << "{" << string_literal(key) << ", {" << name << ", sizeof " << name << "}, " << original.size() << "}";
    rows.push_back(row.str());
  }
  Bytes bridge = read_file(argv[2]);
  bridge.push_back(0);
  write_array(out, "bridge_script", bridge);
  std::vector<IconImage> icons = icon_images(read_file(argv[3]));
  for (std::size_t i = 0; i < icons.size(); ++i) write_array(out, "icon_" + std::to_string(i), icons[i].rgba);

  out << "const EmbeddedAsset assets[] = {\n";
  for (const std::string& row : rows) out << "  " << row << ",\n";
  out << "};\nconst EmbeddedIcon icons[] = {\n";
  for (std::size_t i = 0; i < icons.size(); ++i) {
    out << "  {" << icons[i].width << ", " << icons[i].height << ", {icon_" << i << ", sizeof icon_" << i << "}},\n";
  }
  out << "};\n}  // namespace\n\n"
      << "std::span<const EmbeddedAsset> embedded_assets() { return assets; }\n"
      << "std::span<const EmbeddedIcon> embedded_icons() { return icons; }\n"
      << "const char* embedded_bridge_script() { return reinterpret_cast<const char*>(bridge_script); }\n"
      << "\n}  // namespace qw::shell::window\n";

  std::string text = out.str();
  fs::path target = argv[4];
  std::ifstream existing(target, std::ios::binary);
  if (existing && std::string(std::istreambuf_iterator<char>(existing), {}) == text) return 0;
  existing.close();
  std::ofstream write(target, std::ios::binary | std::ios::trunc);
  write << text;
  if (!write.flush()) die("cannot write " + target.string());
  return 0;
}
