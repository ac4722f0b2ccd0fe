// Writes the seed archives of the extraction target into a folder:
//   qw_zip_seeds fuzz/corpus/zip_extract
// Each is tiny and shows one road through extraction: stored and deflated
// data, folder entries, execute bits, a link entry, Windows separators and
// dot segments, names that climb out or start at a root, a method that is
// refused, and an archive with no entries. Dates are fixed, so the bytes are
// the same on every run.
#include <zip.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string name;
  std::string data;  // ignored for a folder entry (name ending in "/")
  zip_int32_t method = ZIP_CM_STORE;
  zip_uint32_t unix_mode = 0;  // st_mode kept in the external attributes; 0: none
};

void check(bool holds, const std::string& what) {
  if (holds) return;
  std::fprintf(stderr, "qw_zip_seeds: %s\n", what.c_str());
  std::exit(1);
}

void add_entry(zip_t* archive, const Entry& entry) {
  zip_int64_t index = -1;
  if (entry.name.ends_with('/')) {
    index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
  } else {
    zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    check(source != nullptr, "buffer source for " + entry.name);
    index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) zip_source_free(source);
  }
  check(index >= 0, "adding " + entry.name + ": " + zip_strerror(archive));
  const auto i = static_cast<zip_uint64_t>(index);
  check(zip_set_file_compression(archive, i, entry.method, 0) == 0, "method of " + entry.name);
  // 2020-01-01 12:00:00 in DOS form.
  check(zip_file_set_dostime(archive, i, 12 << 11, (40 << 9) | (1 << 5) | 1, 0) == 0, "date of " + entry.name);
  if (entry.unix_mode != 0) {
    check(zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, entry.unix_mode << 16) == 0,
          "attributes of " + entry.name);
  }
}

void write_archive(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  std::filesystem::remove(path);
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  check(archive != nullptr, "creating " + path.string());
  for (const auto& entry : entries) add_entry(archive, entry);
  check(zip_close(archive) == 0, "writing " + path.string());
}

// libzip writes no file for an archive without entries; this is its end record alone.
void write_empty_archive(const std::filesystem::path& path) {
  const std::string end_record = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  std::ofstream(path, std::ios::binary) << end_record;
}

}  // namespace

int main(int argc, char** argv) {
  check(argc == 2, "usage: qw_zip_seeds <folder>");
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const std::string repeated(600, 'q');

  write_archive(folder / "stored.zip", {{"readme.txt", "hello\n"}});
  write_archive(folder / "deflated_tree.zip",
                {{"data/"}, {"data/bin/"}, {"data/bin/game.bin", repeated, ZIP_CM_DEFLATE}, {"data/empty.txt", ""}});
  write_archive(folder / "executable.zip", {{"run.sh", "#!/bin/sh\n", ZIP_CM_STORE, S_IFREG | 04755}});
  write_archive(folder / "link_entry.zip", {{"outside", "../../../etc/passwd", ZIP_CM_STORE, S_IFLNK | 0777}});
  write_archive(folder / "windows_names.zip", {{"bin\\tool.exe", "MZ"}, {"a/./b/../c.txt", "c"}, {"d//e.txt", "e"}});
  write_archive(folder / "climbing.zip", {{"ok.txt", "ok"}, {"sub/../../escape.txt", "x"}});
  write_archive(folder / "rooted.zip", {{"/abs.txt", "x"}, {"C:/win.txt", "x"}});
  write_archive(folder / "refused_method.zip", {{"packed.bin", repeated, ZIP_CM_BZIP2}});
  write_empty_archive(folder / "empty.zip");
  return 0;
}
