#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>

namespace hub::platform {
namespace {

constexpr std::size_t kStack = 8u * 1024u * 1024u;

TEST(BigStack, RunsTheWorkOnAThreadWithTheStackAsked) {
  std::atomic<std::size_t> seen{0};
  auto ok = run_on_big_stack(kStack, [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    seen = size;
  });
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_GE(seen.load(), kStack);
  // An impossible stack size is the thread-creation failure, reported with the system's text.
  auto bad = run_on_big_stack(1, [] {});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("(os error "), std::string::npos);
}

}  // namespace
}  // namespace hub::platform
