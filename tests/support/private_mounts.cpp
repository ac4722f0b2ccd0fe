/*
 * Runs inside a forked child with a mount namespace of its own, so each mount changes only what
 * that child sees. A probe child tells whether such a child can be made, and helpers place a tmpfs
 * or a bind mount, fill a file system, or bind a rewritten copy of /etc/passwd over the real one.
 * run_without_any_home ties these together: it empties the account's home in that copy and clears
 * the home variables before the body runs.
 */
#include "support/private_mounts.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system_error.hpp"
#include "support/forked_call.hpp"
#include "support/temp_folder.hpp"

namespace qw::testing {
namespace fs = std::filesystem;

std::optional<std::string> own_mount_namespace_refusal() {
  // A child that only returns a constant can fail solely for want of its own mount namespace, so
  // its error is the reason a test skips with.
  auto probe = run_in_child([] { return std::string("ok"); }, {.own_mount_namespace = true});
  if (probe.ok()) return std::nullopt;
  return probe.error();
}

Status mount_small_disk(const fs::path& at, std::uint64_t bytes) {
  std::error_code error;
  fs::create_directories(at, error);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return fail("mount tmpfs at " + at.string() + ": " + platform::last_system_error_text());
  }
  return success();
}

Status bind_mount(const fs::path& from, const fs::path& onto) {
  if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return fail("bind " + from.string() + " at " + onto.string() + ": " + platform::last_system_error_text());
  }
  return success();
}

Status fill_disk_leaving(const fs::path& filler, std::uint64_t room) {
  struct statvfs info {};
  if (::statvfs(filler.parent_path().c_str(), &info) != 0) return fail(platform::last_system_error_text());
  // f_bavail counts the blocks an unprivileged writer may still use, and times f_frsize it gives
  // bytes. Example: 10 MiB free and a room of 1 MiB writes 9 MiB as nine 1 MiB blocks.
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  if (free_bytes <= room) return fail("less room than asked for is left already");
  std::ofstream out(filler, std::ios::binary);
  const std::string block(1 << 20, 'f');
  for (std::uint64_t left = free_bytes - room; left > 0;) {
    auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size()));
    out.write(block.data(), n);
    left -= static_cast<std::uint64_t>(n);
  }
  out.close();
  // Write errors, a full disk among them, are seen only here, after close, through the stream's
  // state.
  if (!out) return fail("the filler did not fit");
  return success();
}

Status bind_account_home(const fs::path& scratch, const fs::path& home) {
  std::ifstream in("/etc/passwd");
  const std::string uid = std::to_string(::getuid());
  std::string line;
  std::string text;
  bool found = false;
  // name:password:uid:gid:gecos:home:shell
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream parts(line);
    for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
    // Only the first row with this uid and all seven fields gets the new home; every row is
    // written back, changed or not.
    if (fields.size() == 7 && fields[2] == uid && !found) {
      fields[5] = home.string();
      found = true;
    }
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) joined += (i ? ":" : "") + fields[i];
    text += joined + "\n";
  }
  if (!found) return fail("this user has no entry in /etc/passwd");
  const fs::path copy = scratch / "passwd";
  write_file(copy, text);
  return bind_mount(copy, "/etc/passwd");
}

Result<std::string> run_without_any_home(const std::function<std::string()>& body, std::chrono::seconds deadline) {
  TempFolder scratch;
  return run_in_child(
      [&] {
        // The empty path leaves this account's home field empty in the bound copy.
        if (auto hidden = bind_account_home(scratch.path(), fs::path()); !hidden) return hidden.error();
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
          ::unsetenv(name);
        }
        return body();
      },
      {.own_mount_namespace = true, .deadline = deadline});
}

}  // namespace qw::testing
