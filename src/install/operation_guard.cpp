/*
 * A process-wide atomic flag backs OperationGuard: take sets it by exchange, the destructor of the
 * holding guard clears it, and a move hands that duty on.
 */
#include "install/operation_guard.hpp"

namespace qw::install {
namespace {

// Clear at program start.
std::atomic<bool> operation_busy{false};

}  // namespace

std::optional<OperationGuard> OperationGuard::take() {
  if (operation_busy.exchange(true)) return std::nullopt;
  return OperationGuard{};
}

OperationGuard::~OperationGuard() {
  if (held_) operation_busy.store(false);
}

OperationGuard::OperationGuard(OperationGuard&& other) noexcept : held_(other.held_) { other.held_ = false; }

bool operation_busy_now() { return operation_busy.load(); }

}  // namespace qw::install
