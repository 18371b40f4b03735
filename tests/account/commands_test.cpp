#include "account/commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "account/state.h"
#include "command/template_job.h"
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

// One job for the whole process: a run begun on one thread is what every reader answers, on any
// thread (the page's command, the self-update's gate), until the run ends; a second start is
// refused meanwhile and changes nothing.
TEST(AccountState, TheProcessWideTemplateJobAnswersTheRunningId) {
  test::Sandbox box;
  test::Harness h;
  std::optional<Job::Claim> job;
  std::thread([&] {
    if (auto claim = template_job().try_begin("t1")) job.emplace(std::move(*claim));
  }).join();
  ASSERT_TRUE(job);
  std::string elsewhere;
  std::thread([&] { elsewhere = current_template_job(); }).join();
  EXPECT_EQ(elsewhere, "t1");
  EXPECT_EQ(h.call("template_job").value(), "t1");
  EXPECT_EQ(command::hold_template_jobs(), nullptr);  // the self-update sees it and waits
  EXPECT_FALSE(template_job().try_begin("t2"));
  EXPECT_EQ(current_template_job(), "t1");
  EXPECT_FALSE(sign_in_job().running());

  job.reset();
  EXPECT_EQ(current_template_job(), "");
  EXPECT_EQ(h.call("template_job").value(), "");
  {
    auto hold = command::hold_template_jobs();  // a self-update holds new jobs back meanwhile
    ASSERT_NE(hold, nullptr);
    EXPECT_FALSE(template_job().try_begin("t2"));
  }
  auto next = template_job().try_begin("t3");
  ASSERT_TRUE(next);
  EXPECT_EQ(command::hold_template_jobs(), nullptr);
}

}  // namespace
}  // namespace hub::account
