/*
 * Checks the two path helpers against literal expectations, with no file system involved.
 * split_path_segments cuts text at both '/' and '\', keeping every segment as written. join_inside
 * joins text onto a base folder, and the parameterised cases show what it gives for rooted,
 * backslashed, dotted and drive-like text. A second test checks a few escaping texts after lexical
 * normalisation.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>

namespace qw::platform {
namespace {

TEST(SplitPathSegments, CutsAtBothSeparatorsAndKeepsEverySegment) {
  using Segments = std::vector<std::string_view>;
  EXPECT_EQ(split_path_segments("bin/a.dll"), (Segments{"bin", "a.dll"}));
  EXPECT_EQ(split_path_segments("a\\b/c"), (Segments{"a", "b", "c"}));
  // Leading, doubled and trailing separators each give an empty segment, "." and ".." are kept
  // unresolved, and empty text is one empty segment.
  EXPECT_EQ(split_path_segments("/a//./..\\"), (Segments{"", "a", "", ".", "..", ""}));
  EXPECT_EQ(split_path_segments(""), (Segments{""}));
  // No drive-letter handling: "C:x" stays one segment.
  EXPECT_EQ(split_path_segments("C:x"), (Segments{"C:x"}));
}

struct JoinCase {
  const char* text;
  const char* expected;  // relative to the base; "" is the base itself
};

class JoinInside : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinInside, StaysInsideTheBaseFolder) {
  const std::filesystem::path base = "/srv/game";
  const auto& c = GetParam();
  // An empty expected means the base itself, because base / "" would add a trailing separator and
  // compare unequal.
  std::filesystem::path expected = *c.expected ? base / c.expected : base;
  EXPECT_EQ(join_inside(base, c.text), expected) << c.text;
}

// Rooted and double-backslash text become relative, and ".." beyond the base is dropped rather
// than climbing: "../../outside" gives /srv/game/outside and "a/b/../../.." gives the base. "..."
// is an ordinary name.
INSTANTIATE_TEST_SUITE_P(Texts, JoinInside,
                         ::testing::Values(JoinCase{"bin/a.dll", "bin/a.dll"}, JoinCase{"bin\\a.dll", "bin/a.dll"},
                                           JoinCase{"/etc/passwd", "etc/passwd"},
                                           JoinCase{"\\\\server\\share\\x", "server/share/x"},
                                           JoinCase{"./a/./b", "a/b"}, JoinCase{"a//b\\\\c", "a/b/c"},
                                           JoinCase{"a/../b", "b"}, JoinCase{"../../outside", "outside"},
                                           JoinCase{"a/b/../../..", ""}, JoinCase{"", ""}, JoinCase{"...", "..."},
                                           JoinCase{"C:/Windows", "C:/Windows"}));

TEST(JoinInside, ResultAlwaysStartsWithTheBase) {
  const std::filesystem::path base = "/srv/game";
  for (const char* text : {"/", "..", "../..", "\\..\\..\\x", "x/../../../y"}) {
    // Normalised first, so a leftover ".." would appear as the first element of the relative path.
    auto joined = join_inside(base, text).lexically_normal();
    auto relative = joined.lexically_relative(base);
    EXPECT_FALSE(relative.empty()) << text;
    EXPECT_NE(relative.begin()->string(), "..") << text;
  }
}

}  // namespace
}  // namespace qw::platform
