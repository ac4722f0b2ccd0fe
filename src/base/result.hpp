// Value-or-error: the one way every fallible operation reports its outcome.
//
// A failure carries exactly one message string, the text the user or the page
// eventually sees. A default-constructed Result or Status is an error, so a
// forgotten `return {};` can never pass for success.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace qw {

// The error side, kept distinct so that Result<std::string> stays unambiguous.
struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result() : state_(std::in_place_index<0>, Error{"result was never set"}) {}
  // By reference: a large value is moved once into the result, not twice.
  Result(T&& value) : state_(std::in_place_index<1>, std::move(value)) {}    // NOLINT(google-explicit-constructor)
  Result(const T& value) : state_(std::in_place_index<1>, value) {}          // NOLINT(google-explicit-constructor)
  Result(Error error) : state_(std::in_place_index<0>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return state_.index() == 1; }
  explicit operator bool() const { return ok(); }

  const T& value() const& {
    assert(ok());
    return std::get<1>(state_);
  }
  T& value() & {
    assert(ok());
    return std::get<1>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<1>(std::move(state_));
  }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<0>(state_).message;
  }
  // Moves the failure out to pass it on to a result of another type; call it on an
  // rvalue (`std::move(result).take_error()`), after which the result is spent.
  Error take_error() && {
    assert(!ok());
    return std::get<0>(std::move(state_));
  }

 private:
  std::variant<Error, T> state_;
};

// Success without a value, or an error message.
class [[nodiscard]] Status {
 public:
  Status() : error_("status was never set"), ok_(false) {}
  Status(Error error) : error_(std::move(error.message)), ok_(false) {}  // NOLINT(google-explicit-constructor)
  // Builds no message: success is returned by every step of a large read.
  static Status success() { return Status(Succeeded{}); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const {
    assert(!ok_);
    return error_;
  }
  // Like Result's: moves the message out, the status is spent.
  Error take_error() && {
    assert(!ok_);
    return Error{std::move(error_)};
  }

 private:
  struct Succeeded {};
  explicit Status(Succeeded) : ok_(true) {}

  std::string error_;
  bool ok_;
};

inline Status success() { return Status::success(); }

}  // namespace qw
