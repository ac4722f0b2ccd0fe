// The one process-wide operation guard: install_update and
// download_launcher_update never run at the same time.
//
// The flag is taken by one atomic exchange; a second caller fails at once
// with the busy message instead of waiting. Whoever took it gives it back on
// every way out by dropping the guard object, so a task that ends early (an
// error, or an unfinished task dropped) clears it too. Callable from any thread.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

namespace qw::install {

inline constexpr std::string_view kOperationBusyText = "Операция уже выполняется. Дождитесь завершения.";

class OperationGuard {
 public:
  // The guard when the flag was clear; nothing when another operation holds it.
  static std::optional<OperationGuard> take();

  ~OperationGuard();
  OperationGuard(OperationGuard&& other) noexcept;
  OperationGuard& operator=(OperationGuard&&) = delete;
  OperationGuard(const OperationGuard&) = delete;
  OperationGuard& operator=(const OperationGuard&) = delete;

 private:
  OperationGuard() = default;
  bool held_ = true;
};

// Whether an operation holds the guard now (for tests and diagnostics only).
bool operation_busy_now();

}  // namespace qw::install
