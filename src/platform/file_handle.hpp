// An open file that closes itself: the one owner of an operating-system file
// descriptor above the system calls. Move-only; one thread at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.hpp"

namespace qw::platform {

class FileHandle {
 public:
  // Every open fails with the system error text.
  static Result<FileHandle> open_for_reading(const std::filesystem::path& path);
  // Creates the file when it is missing; every write goes to its end.
  static Result<FileHandle> open_for_appending(const std::filesystem::path& path);
  // Creates the file when it is missing and empties it when it is not.
  static Result<FileHandle> open_truncated(const std::filesystem::path& path);
  // A new file of a name no other file has, beside `path` in its folder (a
  // dot-name derived from its file name); `created` receives that name.
  static Result<FileHandle> create_unique_beside(const std::filesystem::path& path, std::filesystem::path& created);

  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  // Up to buffer.size() bytes; 0 at the end of the file.
  Result<std::size_t> read_some(std::span<char> buffer);
  // Every byte, however many writes it takes.
  Status write_all(std::string_view bytes);
  // The written bytes on the disk.
  Status sync();
  // Closes now, to see the error a close can report; the destructor ignores it.
  Status close();
  // Adds permission bits (a mask of 0777) to the open file, also to one that
  // existed before it was opened.
  Status add_permission_bits(unsigned bits);
  // For a library that takes an open descriptor: lend it with descriptor(),
  // and once the library owns it (and will close it), release() empties the handle.
  int descriptor() const { return descriptor_; }
  void release() { descriptor_ = -1; }

 private:
  explicit FileHandle(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

}  // namespace qw::platform
