// Writes the seed archives of the extraction target into a folder:
//   qw_zip_seeds fuzz/corpus/zip_extract
// Each is tiny and shows one road through extraction: stored and deflated
// data, folder entries, execute bits, a link entry, Windows separators and
// dot segments, names that climb out or start at a root, a method that is
// refused, and an archive with no entries. Dates are fixed, so the bytes are
// the same on every run.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/zip_writer.hpp"

namespace {

using qw::testing::ZipEntry;
using qw::testing::ZipMethod;

// 2020-01-01 12:00:00.
constexpr qw::testing::DosDateTime kSeedDate{12 << 11, (40 << 9) | (1 << 5) | 1};

ZipEntry seed_entry(std::string name, std::string data = {}, ZipMethod method = ZipMethod::Stored,
                    mode_t unix_mode = 0) {
  ZipEntry entry{.name = std::move(name), .data = std::move(data), .method = method, .modified = kSeedDate};
  if (unix_mode != 0) entry.unix_mode = unix_mode;
  return entry;
}

void write_archive(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  qw::Status written = qw::testing::write_zip_archive(path, entries);
  if (written) return;
  std::fprintf(stderr, "qw_zip_seeds: %s\n", written.error().c_str());
  std::exit(1);
}

// libzip writes no file for an archive without entries; this is its end record alone.
void write_empty_archive(const std::filesystem::path& path) {
  const std::string end_record = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  std::ofstream(path, std::ios::binary) << end_record;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qw_zip_seeds <folder>\n");
    return 1;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const std::string repeated(600, 'q');

  write_archive(folder / "stored.zip", {seed_entry("readme.txt", "hello\n")});
  write_archive(folder / "deflated_tree.zip",
                {seed_entry("data/"), seed_entry("data/bin/"),
                 seed_entry("data/bin/game.bin", repeated, ZipMethod::Deflate), seed_entry("data/empty.txt", "")});
  write_archive(folder / "executable.zip", {seed_entry("run.sh", "#!/bin/sh\n", ZipMethod::Stored, S_IFREG | 04755)});
  write_archive(folder / "link_entry.zip",
                {seed_entry("outside", "../../../etc/passwd", ZipMethod::Stored, S_IFLNK | 0777)});
  write_archive(folder / "windows_names.zip",
                {seed_entry("bin\\tool.exe", "MZ"), seed_entry("a/./b/../c.txt", "c"), seed_entry("d//e.txt", "e")});
  write_archive(folder / "climbing.zip", {seed_entry("ok.txt", "ok"), seed_entry("sub/../../escape.txt", "x")});
  write_archive(folder / "rooted.zip", {seed_entry("/abs.txt", "x"), seed_entry("C:/win.txt", "x")});
  write_archive(folder / "refused_method.zip", {seed_entry("packed.bin", repeated, ZipMethod::Bzip2)});
  write_empty_archive(folder / "empty.zip");
  return 0;
}
