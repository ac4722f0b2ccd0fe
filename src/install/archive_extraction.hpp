// Unpacking a checked ZIP archive into the install folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "state/event_sink.hpp"

struct zip;  // libzip's archive

namespace qw::install {

inline constexpr std::string_view kUnsafeZipPathPrefix = "Опасный путь в ZIP: ";

// Whether an entry name, read as a Windows path ("/" and "\" separate), stays
// inside the folder: no NUL, no leading separator, no drive prefix, and no ".."
// that climbs above the start.
bool entry_name_is_enclosed(std::string_view name);

// "Опасный путь в ZIP: <name>"
std::string zip_unsafe_path_message(std::string_view entry_name);

// The name an extracted file is listed under: "\" written as "/", empty and
// "." segments dropped, ".." kept as written ("a/../b" stays "a/../b").
std::string extracted_file_name(std::string_view entry_name);

// An archive file whose central directory the ZIP reader has read; it owns
// the open file. Entry data and local headers are read only by extraction.
class ZipArchive {
 public:
  // Fails with the system's text when the file cannot be opened, with the
  // reader's ("Not a zip archive", ...) when its directory cannot be read.
  static Result<ZipArchive> open(const std::filesystem::path& path);
  zip* get() const { return archive_.get(); }

 private:
  struct Closer {
    void operator()(zip* archive) const;
  };
  explicit ZipArchive(zip* archive) : archive_(archive) {}
  std::unique_ptr<zip, Closer> archive_;
};

// Writes every entry of the archive below install_dir in central-directory
// order and returns the listed names of the written files, in that order
// (a name the archive holds twice is listed twice).
//
// Each entry is opened first (an encrypted entry, a method other than stored
// or deflate, or a damaged local header fails with the reader's message),
// then its name must pass entry_name_is_enclosed, then it is written: "." and
// ".." resolved lexically, missing folders created, an existing file
// truncated, the bytes streamed through one 8 KiB buffer; a file counts as
// written only once the reader confirmed its CRC. Unix execute bits of an
// entry are kept (never setuid, setgid or sticky).
//
// Progress "extract" 86..93 every 50 entries and at the last, file entries
// only. Stops at the first failure, keeping what was written; the message is
// the system's or the reader's text, zip_unsafe_path_message, or the sink's.
// Blocks the calling worker thread.
Result<std::vector<std::string>> extract_zip(state::EventSink& sink, const std::filesystem::path& archive,
                                             const std::filesystem::path& install_dir);

// The same from an archive opened beforehand.
Result<std::vector<std::string>> extract_zip(state::EventSink& sink, const ZipArchive& archive,
                                             const std::filesystem::path& install_dir);

}  // namespace qw::install
