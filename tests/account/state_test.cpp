/*
 * Exercises the guards that allow one sign-in and one template job at a time. A successful
 * try_begin returns a value that holds the slot until it leaves scope, and a cancel request
 * applies only to the run in progress.
 */
#include "account/state.h"

#include <gtest/gtest.h>

namespace hub::account {
namespace {

TEST(SignInState, OneAtATimeAndTheCancelFlagIsClearedByTheNextStart) {
  SignInState s;
  s.request_cancel();  // while none waits
  {
    auto first = s.try_begin();
    ASSERT_TRUE(first);
    EXPECT_FALSE(s.cancel_requested());
    EXPECT_FALSE(s.try_begin());
    s.request_cancel();
    EXPECT_TRUE(s.cancel_requested());
  }
  EXPECT_FALSE(s.busy());
  EXPECT_TRUE(s.try_begin());
}

TEST(TemplateJobState, IdLivesExactlyAsLongAsTheJob) {
  TemplateJobState s;
  EXPECT_EQ(s.current_id(), "");
  // Asked while idle, so the start below must wipe it.
  s.request_cancel();
  {
    auto job = s.try_begin("mountain-village");
    ASSERT_TRUE(job);
    EXPECT_FALSE(s.cancel_requested());
    EXPECT_EQ(s.current_id(), "mountain-village");
    EXPECT_FALSE(s.try_begin("other"));
    EXPECT_EQ(s.current_id(), "mountain-village");
    // The result tells whether a cancel was already pending: false on the first request, true on
    // the second.
    EXPECT_FALSE(s.request_cancel());
    EXPECT_TRUE(s.request_cancel());
  }
  EXPECT_EQ(s.current_id(), "");
  EXPECT_FALSE(s.running());
}

TEST(TemplateJobState, ProcessWideQueryFollowsTheSharedState) {
  auto job = template_job_state().try_begin("t1");
  ASSERT_TRUE(job);
  EXPECT_EQ(current_template_job(), "t1");
}

}  // namespace
}  // namespace hub::account
