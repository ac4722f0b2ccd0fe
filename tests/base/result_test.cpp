#include "base/result.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace qw {
namespace {

// What a body that forgets to say how it went gives back.
Result<std::string> forgotten_result() { return {}; }
Status forgotten_status() { return {}; }

TEST(ResultAndStatus, ADefaultOneIsAnErrorWithAMessage) {
  Result<std::string> result = forgotten_result();
  EXPECT_FALSE(result.ok());
  EXPECT_FALSE(static_cast<bool>(result));
  EXPECT_EQ(result.error(), "result was never set");

  Status status = forgotten_status();
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(static_cast<bool>(status));
  EXPECT_EQ(status.error(), "status was never set");

  // Only an explicit value or success() reads as success.
  EXPECT_TRUE(Result<std::string>(std::string()).ok());
  EXPECT_TRUE(success().ok());
  Status failed = fail("boom");
  EXPECT_EQ(failed.error(), "boom");
}

// The error is moved out, so it can only be taken from a result that is given up.
template <class R>
constexpr bool takes_error_from_a_kept_one = requires(R& kept) {
  kept.take_error();
};
static_assert(!takes_error_from_a_kept_one<Result<int>>);
static_assert(!takes_error_from_a_kept_one<Status>);

TEST(ResultAndStatus, TakingTheErrorPassesTheSameMessageOn) {
  const std::string message(100, 'x');  // past any small-string buffer
  Result<int> number = fail(message);
  Result<std::string> text = std::move(number).take_error();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), message);

  Status status = std::move(text).take_error();
  Result<int> again = std::move(status).take_error();
  EXPECT_EQ(again.error(), message);
}

}  // namespace
}  // namespace qw
