// The main of every test program: Google Test's own, except that a run that selects no test
// fails. A ctest entry names its tests with --gtest_filter, and a filter that matches nothing
// (a renamed test) would otherwise pass with "0 tests".
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // Listing runs nothing by design (test discovery lists every program).
  if (GTEST_FLAG_GET(list_tests)) return status;
  if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fprintf(stderr, "no test matches --gtest_filter=%s\n", GTEST_FLAG_GET(filter).c_str());
    return 1;
  }
  return status;
}
