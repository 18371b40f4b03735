/*
 * Checks that the cancel commands only raise a flag on the process-wide jobs of account/state.h,
 * and that beginning a sign-in lowers it again.
 */
#include "account/commands.h"

#include <gtest/gtest.h>

#include "account/state.h"
#include "support/harness.h"
#include "support/temp_root.h"

namespace hub::account {
namespace {

TEST(SignInAndTemplateFlags, CancelCommandsOnlySetFlags) {
  test::Sandbox box;
  test::Harness h;
  EXPECT_EQ(h.call("template_job").value(), "");
  EXPECT_TRUE(h.call("cancel_sign_in").value().is_null());
  EXPECT_TRUE(sign_in_job().cancel_requested());
  auto signin = sign_in_job().try_begin();  // a sign-in started afterwards waits normally
  EXPECT_FALSE(sign_in_job().cancel_requested());

  // The result is kept in a variable because the job runs only as long as it is held.
  auto job = template_job().try_begin("forest");
  EXPECT_EQ(h.call("template_job").value(), "forest");
  EXPECT_TRUE(h.call("cancel_template").value().is_null());
  EXPECT_TRUE(template_job().cancel_requested());
}

TEST(AccountState, TheProcessWideTemplateJobAnswersTheRunningId) {
  auto job = template_job().try_begin("t1");
  ASSERT_TRUE(job);
  EXPECT_EQ(current_template_job(), "t1");
  // The two jobs are separate: a running template leaves the sign-in free.
  EXPECT_FALSE(sign_in_job().running());
}

}  // namespace
}  // namespace hub::account
