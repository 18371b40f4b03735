#include "command/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace hub::command {
namespace {

// A body that blocks its worker must not hold up other commands: a long task never starves a short one.
TEST(TaskRuntime, LongTasksDoNotBlockShortOnes) {
  TaskRuntime tasks(std::chrono::milliseconds(200));
  std::atomic<bool> release{false};
  std::atomic<int> done{0};
  for (int i = 0; i < 16; ++i)
    tasks.spawn([&] {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  tasks.spawn([&] { ++done; });
  for (int i = 0; i < 2000 && done == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(done, 1);
  // Each blocked task holds a worker of its own, and the short one got another.
  EXPECT_GE(tasks.worker_count(), 17);
  release = true;
  tasks.wait_idle();
  // Idle workers end after their idle time; none stays behind.
  for (int i = 0; i < 5000 && tasks.worker_count() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(tasks.worker_count(), 0);
}

TEST(TaskRuntime, ExceptionsStayInsideTheTask) {
  TaskRuntime tasks(std::chrono::milliseconds(100));
  std::atomic<int> after{0};
  tasks.spawn([] { throw std::runtime_error("boom"); });
  tasks.spawn([&] { ++after; });
  tasks.wait_idle();
  EXPECT_EQ(after, 1);
}

}  // namespace
}  // namespace hub::command
