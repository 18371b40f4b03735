/*
 * Checks two helpers for long-running work with a fake or minimal setup: a job that hands out one
 * claim at a time, and a throttle that thins out progress reports. A claim is what keeps a job
 * running, so the tests steer the job through the scope and moves of the claim. The throttle test
 * sets its own clock, so it takes no real time.
 */
#include "common/job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace hub {
namespace {

TEST(Job, OneAtATimeAndTheCancelFlagIsClearedByTheNextStart) {
  Job job;
  EXPECT_FALSE(job.request_cancel());  // while none runs
  {
    auto first = job.try_begin("mountain-village");
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->cancelled());
    EXPECT_EQ(job.label(), "mountain-village");
    EXPECT_FALSE(job.try_begin("other"));
    EXPECT_EQ(job.label(), "mountain-village");
    // The answer says whether a cancel was already pending: the first request sets the flag and
    // returns false, the second finds it set and returns true.
    EXPECT_FALSE(job.request_cancel());
    EXPECT_TRUE(job.request_cancel());
    EXPECT_TRUE(first->cancelled());
    auto moved = std::move(*first);  // the moved-from claim releases nothing
    first.reset();
    EXPECT_TRUE(job.running());
  }
  EXPECT_FALSE(job.running());
  EXPECT_EQ(job.label(), "");
  auto again = job.try_begin();
  ASSERT_TRUE(again);
  EXPECT_FALSE(job.cancel_requested());
}

TEST(Job, OnlyOneOfManyThreadsGetsTheClaim) {
  Job job;
  constexpr int kThreads = 8;
  std::atomic<int> won{0}, tried{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      auto claim = job.try_begin();
      // Counted after the attempt, so the winner lets go once all eight attempts are over.
      // Otherwise a slow thread could claim the freed job and make won 2.
      ++tried;
      if (!claim) return;
      ++won;
      while (tried < kThreads) std::this_thread::yield();  // held until every thread has tried
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(won, 1);
  EXPECT_FALSE(job.running());
}

TEST(ProgressThrottle, AtMostOnePerGapButPhaseChangesAndTheLastByteAlwaysGo) {
  using namespace std::chrono;
  steady_clock::time_point now{};
  // The lambda reads now by reference, so assigning now moves the throttle's clock.
  ProgressThrottle t(milliseconds(100), [&] { return now; });
  struct Step {
    int at_ms;
    const char* phase;
    std::uint64_t done, total;
    bool due;
  };
  const Step steps[] = {
      {0, "download", 0, 1000, true},       // the first report
      {10, "download", 100, 1000, false},   // within the gap
      {99, "download", 200, 1000, false},   //
      {100, "download", 300, 1000, true},   // one gap after the last report
      {150, "download", 400, 1000, false},  //
      {160, "download", 1000, 1000, true},  // the last byte
      {170, "checksum", 0, 0, true},        // a new phase
      {180, "checksum", 0, 0, false},       //
      {300, "checksum", 0, 0, true},        //
      {301, "unpack", 5, 10, true},         //
      {302, "unpack", 10, 10, true},        // last byte again, still forced
  };
  for (const Step& s : steps) {
    now = steady_clock::time_point(milliseconds(s.at_ms));
    EXPECT_EQ(t.due(s.phase, s.done, s.total), s.due) << s.at_ms << " ms, " << s.phase;
  }
  // At 303 ms a plain report would be too early after the one at 302 ms; passing true forces it,
  // and the next plain call is refused.
  now += milliseconds(1);
  EXPECT_TRUE(t.due(true));
  EXPECT_FALSE(t.due());
}

}  // namespace
}  // namespace hub
