// An open file that closes itself: the one owner of an operating-system
// descriptor above the system calls, whatever it refers to (file, folder,
// pipe, socket, lock). Move-only; one thread at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.hpp"

namespace qw::platform {

class FileHandle {
 public:
  // What a new file is created with, less the umask.
  static constexpr unsigned kNewFilePermissions = 0644;

  // Owns nothing.
  FileHandle() = default;
  // Takes over a descriptor a system call returned; a negative one leaves the handle empty.
  explicit FileHandle(int descriptor) : descriptor_(descriptor) {}
  // The same for a connected socket, whose writes then fail on a peer that
  // has gone instead of raising SIGPIPE.
  static FileHandle adopt_socket(int descriptor);

  // The openers below never wait on a pipe and never open a device: what a
  // path names is looked at first (links followed), through a descriptor that
  // opens nothing, and only a regular file is then opened, from that
  // descriptor, so the kind cannot change between the look and the open.
  // Every open fails with the system error text; a folder fails with the text
  // of EISDIR and any other kind that is not a regular file with
  // kNotRegularFileText.
  static Result<FileHandle> open_for_reading(const std::filesystem::path& path);
  // Creates the file when it is missing; every write goes to its end. A pipe,
  // device or socket there fails: appending keeps what is there.
  static Result<FileHandle> open_for_appending(const std::filesystem::path& path);
  // Creates the file when it is missing and empties it when it is not. A
  // pipe, device or socket there is removed and a new file made in its place:
  // writing over it drops what was there anyway.
  static Result<FileHandle> open_truncated(const std::filesystem::path& path,
                                           unsigned permissions = kNewFilePermissions);
  // The same, but an existing file keeps its bytes; `readable` opens it for
  // reading as well.
  static Result<FileHandle> open_unemptied(const std::filesystem::path& path, bool readable,
                                           unsigned permissions = kNewFilePermissions);
  // A new file of a name no other file has, beside `path` in its folder (a
  // dot-name derived from its file name); `created` receives that name.
  static Result<FileHandle> create_unique_beside(const std::filesystem::path& path, std::filesystem::path& created);
  // A new file at the path, for writing; fails with the text of EEXIST when
  // anything stands there, a link included, which is never followed.
  static Result<FileHandle> create_new(const std::filesystem::path& path, unsigned permissions = kNewFilePermissions);
  // The regular file standing at the name itself, emptied, for writing; made
  // when nothing is there. A link at the name is refused with the text of
  // ELOOP, never followed; any other kind as open_for_reading refuses it.
  static Result<FileHandle> open_own_name_emptied(const std::filesystem::path& path);

  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  // Up to buffer.size() bytes; 0 at the end of the file.
  Result<std::size_t> read_some(std::span<char> buffer);
  // Every byte, however many writes it takes: the one write loop.
  Status write_all(std::string_view bytes);
  // Cuts the file to no bytes.
  Status truncate();
  // The written bytes on the disk.
  Status sync();
  // Closes now, to see the error a close can report; the destructor ignores it.
  Status close();
  // Looks a path up (links followed) without opening what it names: no pipe
  // waits, no device driver runs. Empty, with errno set, when the lookup fails.
  static FileHandle locate(const std::filesystem::path& path);
  // For a handle that only locates a path (opened with O_PATH): what it
  // names, opened for reading when it is a regular file, without a second
  // lookup of the path; fails as open_for_reading does.
  Result<FileHandle> open_located_for_reading() const;
  // Adds permission bits (a mask of 0777) to the open file, also to one that
  // existed before it was opened.
  Status add_permission_bits(unsigned bits);
  // For a library that takes an open descriptor: lend it with descriptor(),
  // and once the library owns it (and will close it), release() empties the handle.
  int descriptor() const { return descriptor_; }
  void release() { descriptor_ = -1; }
  bool is_open() const { return descriptor_ >= 0; }

 private:
  int descriptor_ = -1;
  bool socket_ = false;
};

}  // namespace qw::platform
