/*
 * Runs without_trailing_separators over a table of paths: slashes at the end go, but a path of
 * slashes alone keeps one.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace hub::platform {
namespace {

TEST(TrailingSeparators, AreRemovedButTheRootKeepsItsOne) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a/b/", "/a/b"}, {"/a//", "/a"}, {"/a", "/a"}, {"/", "/"}, {"///", "/"}, {"", ""}, {"a/", "a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(without_trailing_separators(in), want) << in;
}

}  // namespace
}  // namespace hub::platform
