// Mounts that only one forked child sees: a call run with
// ForkedCallOptions::own_mount_namespace has a mount namespace of its own,
// in which these helpers mount a small disk or a second path to a folder
// without touching the machine's mounts. Needs root (or CAP_SYS_ADMIN).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace qw::testing {

// Why this process cannot make a mount namespace of its own, or nullopt when
// it can; a test that needs one skips with this reason.
std::optional<std::string> own_mount_namespace_refusal();

// Inside such a child: a tmpfs of `bytes` at the folder (made when missing).
Status mount_small_disk(const std::filesystem::path& at, std::uint64_t bytes);

// Inside such a child: the folder `from` seen a second time at `onto`.
Status bind_mount(const std::filesystem::path& from, const std::filesystem::path& onto);

// Takes all the free space of the folder's file system but about `room`
// bytes, with a file of its own at `filler`.
Status fill_disk_leaving(const std::filesystem::path& filler, std::uint64_t room);

// Inside such a child: the password database as /etc/passwd with this user's
// home changed to `home`, for the rows where the account's home matters. The
// copy is written under `scratch`.
Status bind_account_home(const std::filesystem::path& scratch, const std::filesystem::path& home);

// Runs `body` in a forked child with a mount namespace of its own in which
// this account has no home at all: HOME and the XDG variables unset and the
// password database naming no home for it, so the launcher finds no data
// folder and nothing lands in the real home. A test checks
// own_mount_namespace_refusal() first.
Result<std::string> run_without_any_home(const std::function<std::string()>& body,
                                         std::chrono::seconds deadline = std::chrono::seconds(20));

}  // namespace qw::testing
