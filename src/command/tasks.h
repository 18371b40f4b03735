#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace hub::command {

// The shared runtime of the asynchronous commands. A task holds its worker from start to end
// (sign-in can wait five minutes, a template download an hour), so a task never waits for a free
// worker: when none is idle a new one starts. Idle workers end after a while.
class TaskRuntime {
 public:
  explicit TaskRuntime(std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Starts the task; it is never waited for. Exceptions inside it are caught and dropped. Throws
  // (and keeps nothing of the task) when no worker can be started for it.
  void spawn(std::function<void()> task);
  // Blocks until no task is queued or running (tests).
  void wait_idle();
  // Workers that exist right now, busy or idle.
  int worker_count() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> m_shared;
};

}  // namespace hub::command
