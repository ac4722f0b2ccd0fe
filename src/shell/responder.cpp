/*
 * Hands a command's result to its Deliver callback at most once; a responder destroyed without
 * answering delivers a failure instead.
 */
#include "shell/commands.hpp"

namespace qw::shell {

namespace {
constexpr const char* kNeverAnsweredText = "command ended without an answer";
}

Responder::Responder(Deliver deliver) : deliver_(std::move(deliver)) {}

Responder::Responder(Responder&& other) noexcept : deliver_(std::move(other.deliver_)) { other.deliver_ = nullptr; }

Responder::~Responder() {
  if (deliver_) answer(fail(kNeverAnsweredText));
}

void Responder::answer(const CommandResult& result) {
  if (!deliver_) return;
  // Cleared before the call, so any later or nested answer returns at once.
  Deliver deliver = std::move(deliver_);
  deliver_ = nullptr;
  deliver(result);
}

}  // namespace qw::shell
