#include "command/tasks.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace hub::command {

struct TaskRuntime::Shared {
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable idle;
  std::deque<std::function<void()>> queue;
  int workers = 0;
  int waiting = 0;  // idle workers
  int running = 0;
  bool stopping = false;
  std::chrono::milliseconds idle_timeout;
};

namespace {
void worker_main(std::shared_ptr<TaskRuntime::Shared> s) noexcept {
  std::unique_lock lock(s->mutex);
  while (true) {
    ++s->waiting;
    bool got = s->work.wait_for(lock, s->idle_timeout, [&] { return !s->queue.empty() || s->stopping; });
    --s->waiting;
    if (!got || s->queue.empty()) break;  // idle too long, or stopping with nothing left
    auto task = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->running;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task's body answers its own request; nothing may escape into the runtime.
    }
    task = nullptr;
    lock.lock();
    --s->running;
    if (s->queue.empty() && s->running == 0) s->idle.notify_all();
  }
  --s->workers;
  s->idle.notify_all();
}
}  // namespace

TaskRuntime::TaskRuntime(std::chrono::milliseconds idle_timeout) : m_shared(std::make_shared<Shared>()) {
  m_shared->idle_timeout = idle_timeout;
}

TaskRuntime::~TaskRuntime() {
  std::lock_guard lock(m_shared->mutex);
  m_shared->stopping = true;
  m_shared->work.notify_all();
  // Running tasks finish on their own threads, which keep the shared state alive.
}

void TaskRuntime::spawn(std::function<void()> task) {
  std::function<void()> unstarted;
  std::exception_ptr error;
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->queue.push_back(std::move(task));
    // Start a worker unless an idle one is free for every queued task.
    if (m_shared->waiting < static_cast<int>(m_shared->queue.size())) {
      try {
        std::thread(worker_main, m_shared).detach();
        ++m_shared->workers;
      } catch (...) {
        // No worker for it: the task goes back to the caller rather than wait in the queue for a
        // worker that may never come.
        error = std::current_exception();
        unstarted = std::move(m_shared->queue.back());
        m_shared->queue.pop_back();
      }
    }
    if (!error) m_shared->work.notify_one();
  }
  // Dropped outside the lock: what the task holds may answer a call on the way out.
  unstarted = nullptr;
  if (error) std::rethrow_exception(error);
}

void TaskRuntime::wait_idle() {
  std::unique_lock lock(m_shared->mutex);
  m_shared->idle.wait(lock, [&] { return m_shared->queue.empty() && m_shared->running == 0; });
}

int TaskRuntime::worker_count() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->workers;
}

}  // namespace hub::command
