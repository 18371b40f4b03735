/*
 * Checks a value that is reached through its lock, and the two shared forms built on it: one
 * instance per type and tag, and an override slot for tests that puts back its former value at the
 * end of a scope.
 */
#include "common/locked.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace hub {
namespace {

TEST(Locked, EveryAccessHoldsTheLock) {
  Locked<std::vector<int>> list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        // Odd and even rounds take the two ways in, so both must exclude each other; a lost push
        // would leave fewer than 4 x 1000 elements.
        if (i % 2)
          list.with([&](std::vector<int>& v) { v.push_back(t); });
        else
          list.lock()->push_back(t);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(list.get().size(), 4000u);
  EXPECT_EQ(list.exchange({}).size(), 4000u);
  EXPECT_TRUE(list.with([](const std::vector<int>& v) { return v.empty(); }));
}

// The tags are never defined, since they serve just to tell instances apart.
struct TagA;
struct TagB;

TEST(Locked, OneProcessWideValuePerTypeAndTag) {
  Locked<int>& a = process_wide<int, TagA>();
  Locked<int>& b = process_wide<int, TagB>();
  EXPECT_EQ(&a, (&process_wide<int, TagA>()));
  EXPECT_NE(&a, &b);
  a.set(7);
  EXPECT_EQ(a.get(), 7);
  EXPECT_EQ(b.get(), 0);
}

TEST(TestOverride, EmptyUntilATestPutsAValueInAndAScopeRestoresThePrevious) {
  auto& seam = test_override<std::string, TagA>();
  EXPECT_FALSE(seam.get());
  {
    auto outer = seam.replace("outer");
    {
      auto inner = seam.replace("inner");
      EXPECT_EQ(seam.get(), "inner");
    }
    EXPECT_EQ(seam.get(), "outer");
  }
  EXPECT_FALSE(seam.get());
  seam.set("kept");
  EXPECT_EQ(seam.get(), "kept");
  seam.set(std::nullopt);
  EXPECT_FALSE(seam.get());
}

}  // namespace
}  // namespace hub
