// Pipes, devices, sockets and links where the launcher reads or writes a
// file: no call waits on them, none opens them, reads refuse them, writes
// that replace a file replace them (a link with it: its target keeps its
// bytes) and appends refuse them. Every call runs in a child with a
// deadline, so a call that blocks fails its test instead of the suite.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "support/forked_call.hpp"
#include "support/temp_folder.hpp"

namespace qw::platform {
namespace {

namespace fs = std::filesystem;
using qw::testing::read_file;
using qw::testing::TempFolder;
using qw::testing::write_file;

enum class Kind { Pipe, LinkToPipe, Device, LinkToNull, Socket, Folder, File, LinkToFile };

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Pipe: return "pipe";
    case Kind::LinkToPipe: return "link to a pipe";
    case Kind::Device: return "device";
    case Kind::LinkToNull: return "link to /dev/null";
    case Kind::Socket: return "socket";
    case Kind::Folder: return "folder";
    case Kind::File: return "file";
    case Kind::LinkToFile: return "link to a file";
  }
  return "?";
}

// Makes the kind at `path`, a link's target beside it; false when this user
// cannot (only root makes a device).
bool make_kind(Kind kind, const fs::path& path) {
  const fs::path target = path.string() + ".target";
  switch (kind) {
    case Kind::Pipe: return ::mkfifo(path.c_str(), 0600) == 0;
    case Kind::LinkToPipe: return ::mkfifo(target.c_str(), 0600) == 0 && ::symlink(target.c_str(), path.c_str()) == 0;
    // The numbers of /dev/null, but an inode of the test's own, so only the test's opens show on it.
    case Kind::Device: return ::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
    case Kind::LinkToNull: return ::symlink("/dev/null", path.c_str()) == 0;
    case Kind::Socket: {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      return bound;
    }
    case Kind::Folder: return fs::create_directory(path);
    case Kind::File: write_file(path, "old"); return true;
    case Kind::LinkToFile: write_file(target, "old"); return ::symlink(target.c_str(), path.c_str()) == 0;
  }
  return false;
}

// The kind of the name itself, links not followed.
std::string kind_at(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "nothing";
  if (S_ISREG(info.st_mode)) return "file " + read_file(path);
  if (S_ISLNK(info.st_mode)) return "link";
  if (S_ISFIFO(info.st_mode)) return "pipe";
  if (S_ISCHR(info.st_mode)) return "device";
  if (S_ISSOCK(info.st_mode)) return "socket";
  if (S_ISDIR(info.st_mode)) return "folder";
  return "other";
}

// What kind_at finds where an append refused the kind: the name is left as it was.
std::string kind_left(Kind kind) {
  switch (kind) {
    case Kind::Pipe: return "pipe";
    case Kind::Device: return "device";
    case Kind::Socket: return "socket";
    default: return "link";
  }
}

std::string outcome(const Status& status) { return status ? "done" : status.error(); }

// Counts the opens of the inodes it watches, whoever opens them.
class OpenWatch {
 public:
  OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  void watch(const fs::path& path) { ::inotify_add_watch(fd_, path.c_str(), IN_OPEN); }
  int opens() const {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_OPEN) != 0) ++count;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }

 private:
  int fd_;
};

const Kind kAllKinds[] = {Kind::Pipe,   Kind::LinkToPipe, Kind::Device, Kind::LinkToNull,
                          Kind::Socket, Kind::Folder,     Kind::File,   Kind::LinkToFile};

bool is_regular_kind(Kind kind) { return kind == Kind::File || kind == Kind::LinkToFile; }

TEST(NonRegularFiles, ReadsOpenOnlyRegularFilesAndNeverOpenWhatElseStandsThere) {
  TempFolder folder;
  OpenWatch watch;
  std::vector<Kind> made;
  for (Kind kind : kAllKinds) {
    const fs::path path = folder / kind_name(kind);
    if (!make_kind(kind, path)) continue;
    made.push_back(kind);
    if (kind == Kind::Pipe || kind == Kind::Device) watch.watch(path);
    if (kind == Kind::LinkToPipe) watch.watch(path.string() + ".target");
  }

  auto report = qw::testing::run_in_child(
      [&] {
        std::string text;
        for (Kind kind : made) {
          const fs::path path = folder / kind_name(kind);
          auto bytes = read_file_bytes(path);
          auto opened = open_if_regular_file(path);
          text += std::string(kind_name(kind)) + ": " + (bytes ? "read " + *bytes : bytes.error()) + ", " +
                  (opened && opened->kind == PathKind::RegularFile ? "regular" : "not regular") + ", " +
                  (locate_path(path).kind == PathKind::RegularFile ? "regular" : "not regular") + "\n";
        }
        return text;
      },
      {.deadline = std::chrono::seconds(10)});
  ASSERT_TRUE(report.ok()) << report.error();

  std::string expected;
  for (Kind kind : made) {
    std::string read = is_regular_kind(kind)  ? "read old"
                       : kind == Kind::Folder ? system_error_text(EISDIR)
                                              : std::string(kNotRegularFileText);
    const char* regular = is_regular_kind(kind) ? "regular" : "not regular";
    expected += std::string(kind_name(kind)) + ": " + read + ", " + regular + ", " + regular + "\n";
  }
  EXPECT_EQ(*report, expected);
  EXPECT_EQ(watch.opens(), 0);
}

struct Write {
  const char* name;
  std::function<Status(const fs::path&)> write;
  bool appends;
};

// What a write over the kind should give: the call's outcome and what the
// name holds afterwards, and for a link to a file what its target holds.
std::string expected_row(const Write& write, Kind kind) {
  std::string line = std::string(write.name) + " " + kind_name(kind) + ": ";
  if (kind == Kind::Folder) return line + system_error_text(EISDIR) + ", folder";
  if (kind == Kind::LinkToFile)
    return line + (write.appends ? "done, link, target oldnew" : "done, file new, target old");
  if (kind == Kind::File) return line + (write.appends ? "done, file oldnew" : "done, file new");
  // A replacing write puts a new file at the name; an append keeps what is there.
  if (write.appends) return line + std::string(kNotRegularFileText) + ", " + kind_left(kind);
  return line + "done, file new";
}

std::string written_row(const Write& write, Kind kind, const fs::path& path) {
  const std::string done = outcome(write.write(path));
  std::string line = std::string(write.name) + " " + kind_name(kind) + ": " + done + ", " + kind_at(path);
  if (kind == Kind::LinkToFile) line += ", target " + read_file(path.string() + ".target");
  return line;
}

// Every kind that this user can make, each in a folder of its own, written
// over by every write. Gives the expected rows, the rows found and the number
// of opens of a pipe or device, separated by NUL characters.
std::string write_over_every_kind(const fs::path& root) {
  const Write writes[] = {
      {"replace", [](const fs::path& path) { return replace_file_atomically(path, "new"); }, false},
      {"copy over", [](const fs::path& path) { return copy_file_over(path.parent_path() / "source", path); }, false},
      {"append", [](const fs::path& path) { return append_to_file(path, "new"); }, true},
  };
  std::string expected;
  std::string found;
  OpenWatch watch;
  int row = 0;
  for (const Write& write : writes) {
    for (Kind kind : kAllKinds) {
      const fs::path folder = root / std::to_string(++row);
      fs::create_directory(folder);
      write_file(folder / "source", "new");
      const fs::path path = folder / "target";
      if (!make_kind(kind, path)) continue;  // only root makes a device
      if (kind == Kind::Pipe || kind == Kind::Device) watch.watch(path);
      if (kind == Kind::LinkToPipe) watch.watch(path.string() + ".target");
      expected += expected_row(write, kind) + "\n";
      found += written_row(write, kind, path) + "\n";
    }
  }
  return expected + '\0' + found + '\0' + std::to_string(watch.opens());
}

// As this user, and as a user without root's rights when the test runs as root.
TEST(NonRegularFiles, WritesOverThemReplaceThemAndAppendsRefuseThem) {
  std::vector<std::optional<uid_t>> users = {std::nullopt};
  if (::getuid() == 0) users.emplace_back(qw::testing::kOtherUser);
  for (const auto& user : users) {
    SCOPED_TRACE(user ? "as user " + std::to_string(*user) : "as this test's user");
    TempFolder root;
    if (user) {
      ASSERT_EQ(::chown(root.path().c_str(), *user, static_cast<gid_t>(*user)), 0);
    }
    auto report = qw::testing::run_in_child([&] { return write_over_every_kind(root.path()); },
                                            {.as_user = user, .deadline = std::chrono::seconds(10)});
    ASSERT_TRUE(report.ok()) << report.error();
    const std::size_t first = report->find('\0');
    const std::size_t second = report->find('\0', first + 1);
    ASSERT_NE(second, std::string::npos) << *report;
    EXPECT_EQ(report->substr(first + 1, second - first - 1), report->substr(0, first));
    EXPECT_EQ(report->substr(second + 1), "0") << "opens of a pipe or device";
  }
}

TEST(NonRegularFiles, ACopyFromWhatIsNotARegularFileFailsAndLeavesTheTargetAlone) {
  TempFolder folder;
  ASSERT_TRUE(make_kind(Kind::Pipe, folder / "pipe"));
  auto report = qw::testing::run_in_child([&] { return outcome(copy_file_over(folder / "pipe", folder / "copy")); },
                                          {.deadline = std::chrono::seconds(10)});
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(*report, kNotRegularFileText);
  EXPECT_FALSE(fs::exists(folder / "copy"));
}

}  // namespace
}  // namespace qw::platform
