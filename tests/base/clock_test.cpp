#include "base/clock.hpp"

#include <gtest/gtest.h>

namespace qw::base {
namespace {

TEST(UnixSecondsString, IsWholeSecondsAndZeroBefore1970) {
  using namespace std::chrono;
  EXPECT_EQ(unix_seconds_string_at(system_clock::time_point(seconds(1718000000) + milliseconds(999))), "1718000000");
  EXPECT_EQ(unix_seconds_string_at(system_clock::time_point(seconds(0))), "0");
  EXPECT_EQ(unix_seconds_string_at(system_clock::time_point(seconds(-86400))), "0");
  EXPECT_EQ(unix_seconds_string().find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
}  // namespace qw::base
