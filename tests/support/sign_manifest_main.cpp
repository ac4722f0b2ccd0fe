// qw_sign_manifest: signs a manifest file for fixtures and the demo publisher.
//   qw_sign_manifest [--key-hex <64 hex digits>] <input.json> [<output.json>]
// Without --key-hex it signs with the test key; without an output it prints.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "support/manifest_signer.hpp"

namespace {

// Exit status 2 marks wrong arguments, apart from the 1 returned when reading, signing or writing
// fails.
int usage() {
  std::fputs("usage: qw_sign_manifest [--key-hex <64 hex digits>] <input.json> [<output.json>]\n", stderr);
  return 2;
}

// Truncates any existing file; the result is the stream state after flushing, so a failed open or
// write gives false.
bool write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string_view key_hex = qw::testing::kTestManifestPrivateKeyHex;
  // The key option counts only as the first argument; anywhere else it is taken as a file name,
  // which usually leaves too many arguments.
  if (args.size() >= 2 && args[0] == "--key-hex") {
    key_hex = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  // One remaining argument prints and two write, e.g. --key-hex K in.json out.json leaves two once
  // the key is removed.
  if (args.empty() || args.size() > 2) return usage();

  auto text = qw::platform::read_utf8_text_file(std::filesystem::path(args[0]));
  if (!text) {
    std::fprintf(stderr, "qw_sign_manifest: %s\n", text.error().c_str());
    return 1;
  }
  // The hex key is passed on as given, and sign_manifest_text's error text is what gets printed.
  auto signed_text = qw::testing::sign_manifest_text(*text, key_hex);
  if (!signed_text) {
    std::fprintf(stderr, "qw_sign_manifest: %s\n", signed_text.error().c_str());
    return 1;
  }
  // A line feed is added after the printed text.
  if (args.size() == 1) {
    std::fputs(signed_text->c_str(), stdout);
    std::fputs("\n", stdout);
    return 0;
  }
  if (!write_text(std::filesystem::path(args[1]), *signed_text)) {
    std::fprintf(stderr, "qw_sign_manifest: cannot write %s\n", std::string(args[1]).c_str());
    return 1;
  }
  return 0;
}
