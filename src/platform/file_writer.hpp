// A file written from the start, piece by piece: downloads and extraction.
//
// The file is created or truncated on open and closed by the object on every
// way out; close() reports what the system says about the last writes.
// Errors are the system error text. Any thread; one object per thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace qw::platform {

class FileWriter {
 public:
  // Creates the file with the ordinary mode (and the umask), or truncates it.
  // extra_mode_bits are added to the mode, also of a file that already exists.
  static Result<FileWriter> create(const std::filesystem::path& path, mode_t extra_mode_bits = 0);

  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&&) = delete;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  // Writes every byte; an interrupted write is repeated.
  Status write(std::string_view bytes);
  Status close();

 private:
  explicit FileWriter(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace qw::platform
