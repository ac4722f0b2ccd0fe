// Files and folders as the launcher uses them: whole-file and streamed reads
// that tell a read failure from text that is not UTF-8, the writes every state
// file goes through, and the small questions and removals the upkeep needs.
// No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/utf8.hpp"
#include "platform/file_handle.hpp"

namespace qw::platform {

// Size of the one buffer a streamed read goes through.
inline constexpr std::size_t kReadChunkBytes = std::size_t{64} * 1024;

// Every read and write below opens through FileHandle: none waits on a pipe
// or opens a device, and a read of what is not a regular file fails.

// Sees the bytes of a read or a copy on their way, chunk by chunk, in order.
using ChunkObserver = std::function<void(std::string_view)>;

// Hands an open file's bytes, from its current position to its end, to
// `consume` in order, through one buffer of kReadChunkBytes.
Status read_open_file_chunks(FileHandle& file, const ChunkObserver& consume);

// What a path names, for the questions "is it a regular file" and "what does
// it hold" answered with one lookup of the path.
enum class PathKind { Nothing, RegularFile, Other };

// The kind, found without opening anything: a pipe, device or socket is never
// opened. Nothing: no entry there (a link to nothing included). Other: a
// folder or another kind of file, or attributes that cannot be read.
struct LocatedPath {
  PathKind kind = PathKind::Nothing;
  FileHandle place;          // for a regular file: FileHandle::open_located_for_reading opens it
  std::uintmax_t size = 0;   // for a regular file
  unsigned permissions = 0;  // for a regular file: its mode bits, a mask of 0777
};
LocatedPath locate_path(const std::filesystem::path& path);

struct OpenedPath {
  PathKind kind = PathKind::Nothing;
  FileHandle file;           // open for reading when kind is RegularFile
  std::uintmax_t size = 0;   // for a regular file, as it was opened
  unsigned permissions = 0;  // for a regular file: its mode bits, a mask of 0777
};

// locate_path, and a regular file opened for reading. Fails with the system
// error text of the open only for a regular file that cannot be opened.
Result<OpenedPath> open_if_regular_file(const std::filesystem::path& path);

// The file's bytes, or the system error text of the open or read.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// The file's text; kInvalidUtf8Text when its bytes are not valid UTF-8.
Result<std::string> read_utf8_text_file(const std::filesystem::path& path);

// Whether the path names something whose metadata can be read, links
// followed. A path holding a NUL names nothing.
bool something_exists_at(const std::filesystem::path& path);

// The same for the name itself: a link counts, even one whose target is gone.
bool something_exists_at_no_follow(const std::filesystem::path& path);

// Whether the path names a regular file, links followed; false when its
// metadata cannot be read. A path holding a NUL names nothing.
bool is_regular_file(const std::filesystem::path& path);

// The same for the name itself: a link is never a regular file.
bool is_regular_file_no_follow(const std::filesystem::path& path);

// What a path names (links followed) as the system tells files apart: two
// paths of one identity name one file or folder, whatever their text, a
// second path through a bind mount included. nullopt when nothing is there.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The names of what a folder holds (not "." and ".."), read with one pass
// over the folder; fails with the system error text.
Result<std::vector<std::string>> folder_entry_names(const std::filesystem::path& folder);

// Whether the name itself is a folder: a link to a folder is none.
bool is_folder_no_follow(const std::filesystem::path& path);

// Creates a folder and all its missing parents; an existing folder is fine.
// Fails with the system error text, or "folder path contains a NUL
// character": the system would read such a path as a shorter one.
Status create_folders(const std::filesystem::path& folder);

// Removes a file or link by its name; a folder is never removed.
Status remove_file(const std::filesystem::path& path);

// Removes a folder only when it is empty; a file is never removed.
Status remove_empty_folder(const std::filesystem::path& folder);

// Removes whatever stands at the name that can go without touching anything
// else: a file, a link (never what it points to) or an empty folder. A name
// that is already gone is no failure; else fails with the system error text.
Status remove_file_or_empty_folder(const std::filesystem::path& path);

// The same for a leftover whose removal only tidies up: a failure leaves it.
void remove_leftover(const std::filesystem::path& path);

// Removes a folder and everything below it; links inside are removed, never
// followed. Fails with the system error text.
Status remove_folder_tree(const std::filesystem::path& folder);

// The size of the regular file the path names (links followed); nothing for
// anything else or when its metadata cannot be read.
std::optional<std::uintmax_t> regular_file_size(const std::filesystem::path& path);

// Writes the bytes at the end of the file, creating it when it is missing; a
// pipe, device or socket there fails with kNotRegularFileText.
Status append_to_file(const std::filesystem::path& path, std::string_view bytes);

// Every write that replaces a whole file goes through ReplacementFile: the
// bytes go to a new file beside the name, which is renamed over the name
// once complete. A link standing at the name is replaced, never written
// through, and a failure part-way (a full disk) leaves the previous file, or
// none, never a part of the new one. Only appends write at a file's own name.
struct ReplaceOptions {
  // The new file's name, in the target's folder; whatever file or link an
  // interrupted earlier write left there is removed first, so a later write
  // of the same name clears it. Without one: a dot-name made for this write
  // alone (".<name>.new-XXXXXX"), so writers of one name at once never meet.
  std::optional<std::filesystem::path> temporary;
  // Synced before the rename and the folder after it, so the new content is
  // whole on the disk once the name holds it.
  bool durable = false;
};

class ReplacementFile {
 public:
  // The new file, empty and open for writing. Fails with the system error text.
  static Result<ReplacementFile> begin(const std::filesystem::path& target, const ReplaceOptions& options = {});

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Removes the new file unless it took the target's name.
  ~ReplacementFile();

  FileHandle& file() { return file_; }
  const std::filesystem::path& temporary() const { return temporary_; }

  // Closes the new file (synced first when durable) and renames it over the
  // target with `rename`: a folder at the target fails with the text of
  // EISDIR, any other kind is replaced. On failure the new file stays until
  // this object ends, so a caller may still copy it elsewhere.
  using RenameCall = std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)>;
  Status rename_over(const RenameCall& rename);
  Status rename_over();

 private:
  ReplacementFile(std::filesystem::path target, std::filesystem::path temporary, FileHandle file, bool durable);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  FileHandle file_;
  bool durable_ = false;
  bool placed_ = false;
};

// rename(2): `from` takes the name `to`, replacing a file or link there (a
// link is replaced, not followed). Fails with the system error text.
Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The bytes as the file's whole new content, through ReplacementFile,
// always durable: a reader sees the old file or the new one.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                               const std::optional<std::filesystem::path>& temporary = std::nullopt);

// Copies the bytes of `from` over `to` through ReplacementFile, one buffer of
// kReadChunkBytes at a time, and adds the permission bits of `from`, so a
// copied program stays runnable. Fails with the system error text of the
// open, a read or a write: a full disk gives "No space left on device", where
// std::filesystem::copy_file reports a copy cut short as a generic I/O error.
// Only a regular file is copied (a folder fails with the text of EISDIR),
// never onto itself or a hard link of it (EEXIST).
Status copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to,
                      const ReplaceOptions& options = {});

// Appends the bytes of `from` to the open file and adds its permission bits,
// for a copy written into a ReplacementFile; `observe` sees every byte
// copied. Fails as copy_file_over.
Status copy_file_contents(const std::filesystem::path& from, FileHandle& to, const ChunkObserver& observe = {});

// Copies into the regular file standing at `to` itself, emptied first, for a
// name that cannot be renamed over (a file mounted there, a folder that
// forbids replacing another's file). A link at `to` is refused with the text
// of ELOOP, never followed. A failure may leave part of the copy.
Status copy_file_in_place(const std::filesystem::path& from, const std::filesystem::path& to);

// For the download cache, whose partial files are written where they stand:
// copies `from` into `to` (created, or emptied first) and closes it, with
// every byte copied shown to `observe` on its way, so what the copy wrote need
// not be read back. Never onto itself (EEXIST); a pipe, device or socket at
// `to` is replaced.
Status copy_file_into(const std::filesystem::path& from, const std::filesystem::path& to, const ChunkObserver& observe);

}  // namespace qw::platform
