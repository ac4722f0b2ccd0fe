#include "base/result.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace qw
