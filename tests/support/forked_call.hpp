// A call run in a forked child of the test: a call that would block for ever
// then fails its test instead of holding the whole suite, and a call can run
// as another user, for the rows that root's rights would hide.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace qw::testing {

// A user with no rights of its own (nobody), for rows that need another
// user; only root may become it.
inline constexpr uid_t kOtherUser = 65534;

struct ForkedCallOptions {
  std::optional<uid_t> as_user;  // the child's user and group, else the test's own
  // A mount namespace of the child's own, every mount in it private, so what
  // the child mounts no one else sees (support/private_mounts.hpp).
  bool own_mount_namespace = false;
  std::chrono::seconds deadline{20};
};

// Runs `body` in a child and gives back the text it returned. Fails when the
// child cannot have its own mount namespace or become the user, ends without giving its text, or is still
// running at the deadline (it is then killed).
Result<std::string> run_in_child(const std::function<std::string()>& body, const ForkedCallOptions& options = {});

}  // namespace qw::testing
