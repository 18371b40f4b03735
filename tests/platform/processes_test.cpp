/*
 * Checks the process snapshot and the window list against real children, started with spawn() and
 * looked up by pid. The snapshot tests compare what find() sees while a child runs and after it
 * has ended. The window tests need an X display, so they either take DISPLAY away or start a
 * virtual one.
 */
#include "platform/processes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/fs.h"
#include "platform/spawn.h"
#include "platform/windows.h"
#include "support/temp_root.h"
#include "support/virtual_display.h"

namespace hub::platform {
namespace {

const std::filesystem::path kFakeEditor = std::filesystem::path(HUB_BINARY_DIR) / "tests" / "fake_editor";

// Takes a new snapshot on each call; a failed snapshot and an absent pid both give nullopt.
std::optional<ProcessEntry> find(std::uint32_t pid) {
  auto snap = process_snapshot();
  if (!snap) return std::nullopt;
  for (auto& p : *snap)
    if (p.pid == pid) return p;
  return std::nullopt;
}

// Gives up after 2000 pauses of 10 ms, about 20 seconds.
bool wait_for_file(const std::filesystem::path& p) {
  for (int i = 0; i < 2000; ++i) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ProcessSnapshot, NamesProgramsInFullFromTheirExecutable) {
  test::TempRoot root;
  // Longer than the kernel's 15-byte short name.
  auto program = root / "KestripLongProgramName";
  // The copy's name has 22 characters; cut to 15 it would read KestripLongProg.
  std::filesystem::copy_file(kFakeEditor, program);
  auto child = spawn({program, {}});
  ASSERT_TRUE(child) << child.error().text();
  auto seen = find(child->pid());
  // Killed before the assertions, so that a failed one does not leave the child running.
  child->kill();
  (void)child->wait();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->image_name, "KestripLongProgramName");
  EXPECT_EQ(seen->image_path, program);

  auto self = find(current_process_id());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->image_name, "hub_tests");
}

TEST(ProcessSnapshot, LeavesOutEndedChildrenNotYetReaped) {
  auto child = spawn({"/bin/true", {}});
  ASSERT_TRUE(child);
  // Ended but not waited for: a zombie until wait() below.
  for (int i = 0; i < 200 && find(child->pid()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(find(child->pid()));
  // The /proc entry is still there, so the snapshot left the child out although the kernel still
  // lists it.
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(child->pid())));
  (void)child->wait();
}

TEST(WindowList, FailsWithoutADisplay) {
  test::EnvGuard env;
  env.unset("DISPLAY");
  EXPECT_FALSE(visible_window_process_ids());
}

TEST(WindowList, ListsTheProcessesOfListedWindows) {
  test::TempRoot root;
  test::VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb is a test dependency";
  EXPECT_FALSE(visible_window_process_ids());  // a bare display lists no windows yet

  test::EnvGuard env;
  env.set("FAKE_EDITOR_WINDOW", "1");
  // Both variables must be set before spawn() for the child to inherit them. The ready file then
  // tells the test when to list windows.
  env.set("FAKE_EDITOR_READY", (root / "ready").string());
  auto child = spawn({kFakeEditor, {}});
  ASSERT_TRUE(child);
  ASSERT_TRUE(wait_for_file(root / "ready"));
  auto pids = visible_window_process_ids();
  ASSERT_TRUE(pids) << pids.error().text();
  EXPECT_TRUE(pids->contains(child->pid()));
  child->kill();
  (void)child->wait();
}

}  // namespace
}  // namespace hub::platform
