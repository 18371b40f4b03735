/*
 * Starts real system programs and checks their exit code, signal, output or start error. run()
 * returns once the program has ended, spawn() gives a child to poll, kill or wait for, and
 * start_detached() gives only a pid. What a child inherits, and whether it was reaped, is read
 * from /proc.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/text.h"
#include "platform/fs.h"
#include "support/temp_root.h"

namespace hub::platform {
namespace {

TEST(Spawn, RunsByPathWithArgumentsAndCapturesOutput) {
  auto r = run({"/usr/bin/printf", {"%s|%s", "two words", "$HOME;rm -rf x"}}, Output::capture);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->code, 0);
  EXPECT_EQ(r->output, "two words|$HOME;rm -rf x");  // no shell ever sees the arguments

  auto code = run({"/bin/sh", {"-c", "exit 3"}});
  ASSERT_TRUE(code);
  EXPECT_EQ(code->code, 3);

  test::TempRoot root;
  auto cwd = run({"/bin/pwd", {}, root.path()}, Output::capture);
  ASSERT_TRUE(cwd);
  EXPECT_EQ(cwd->output, root.path().string() + "\n");
}

TEST(Spawn, FailsToStartMissingOrRelativePrograms) {
  auto missing = run({"/nonexistent/program", {}});
  ASSERT_FALSE(missing);
  // A program that cannot be executed is an error of the start itself, with the errno, and not an
  // exit code.
  EXPECT_EQ(missing.error().code, ENOENT);
  auto relative = run({"printf", {"x"}});
  ASSERT_FALSE(relative);
  // A bare name is refused and not searched for on PATH.
  EXPECT_EQ(relative.error().code, EINVAL);
}

TEST(Spawn, ChildGetsItsOwnSessionNullInputAndNoneOfOurDescriptors) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(fd, 0);
  // 100 is far above the numbers ls opens for itself, and dup2 leaves close-on-exec off on the
  // copy, so only spawning can keep it out.
  ASSERT_EQ(::dup2(fd, 100), 100);
  auto fds = run({"/bin/ls", {"/proc/self/fd"}}, Output::capture);
  ::close(100);
  ::close(fd);
  ASSERT_TRUE(fds);
  auto names = text::split(fds->output, '\n', false);
  EXPECT_EQ(std::count(names.begin(), names.end(), "100"), 0) << fds->output;

  auto stat = run({"/bin/cat", {"/proc/self/stat"}}, Output::capture);
  ASSERT_TRUE(stat);
  auto fields = text::split(stat->output, ' ', false);
  ASSERT_GT(fields.size(), 6u);
  // The stat line begins with pid, name, state, parent, process group and session. Splitting at
  // blanks works because the name (cat) has none.
  EXPECT_EQ(fields[5], fields[0]);  // session id == its own pid

  auto input = run({"/bin/cat", {}}, Output::capture);  // ends at once: stdin is /dev/null
  ASSERT_TRUE(input);
  EXPECT_EQ(input->output, "");
}

TEST(Spawn, KilledChildReportsItsSignal) {
  auto child = spawn({"/bin/sleep", {"30"}});
  ASSERT_TRUE(child);
  auto still = child->try_wait();
  ASSERT_TRUE(still);
  // The call succeeded but holds no exit yet: the child is still running.
  EXPECT_FALSE(still->has_value());
  child->kill();
  auto e = child->wait();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->signal, SIGKILL);
  // A child ended by a signal has no exit code, so code is -1.
  EXPECT_EQ(e->code, -1);
}

// A zombie keeps its /proc entry, so only a reaped child counts as gone. Waits up to 250 times 20
// ms, 5 seconds.
bool gone_or_zombie_free(std::uint32_t pid) {
  for (int i = 0; i < 250; ++i) {
    if (!fs::exists("/proc/" + std::to_string(pid))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(Spawn, DetachedAndDroppedChildrenAreReaped) {
  auto pid = start_detached({"/bin/sleep", {"0.1"}});
  ASSERT_TRUE(pid) << pid.error().text();
  EXPECT_TRUE(gone_or_zombie_free(*pid));

  std::uint32_t dropped = 0;
  {
    // Dropped at the end of the block without wait(), so the reaping has to happen without the
    // caller.
    auto child = spawn({"/bin/true", {}});
    ASSERT_TRUE(child);
    dropped = child->pid();
  }
  EXPECT_TRUE(gone_or_zombie_free(dropped));
}

TEST(Spawn, StartsAsTheInvokingUserWhenRunningAsRootForThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  test::EnvGuard env;
  // Cleared so that SUDO_UID alone decides the user.
  env.unset("SUDO_GID");
  env.unset("PKEXEC_UID");
  env.set("SUDO_UID", "65534");
  auto child = spawn({"/usr/bin/id", {"-u"}}, Output::capture, RunAs::invoking_user);
  ASSERT_TRUE(child) << child.error().text();
  auto e = child->wait();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->output, "65534\n");

  auto self = spawn({"/usr/bin/id", {"-u"}}, Output::capture, RunAs::self);
  ASSERT_TRUE(self);
  // SUDO_UID is still set here, yet RunAs::self stays root.
  EXPECT_EQ(self->wait()->output, "0\n");

  env.unset("SUDO_UID");
  env.set("PKEXEC_UID", "65534");
  // A failed start must reach the caller with its errno when the user is switched too, here
  // through PKEXEC_UID.
  auto missing = spawn({"/nonexistent", {}}, Output::discard, RunAs::invoking_user);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

}  // namespace
}  // namespace hub::platform
