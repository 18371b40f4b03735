/*
 * Runs a function on a new thread with a stack size the caller picks and blocks until it is done.
 */
#include "platform/thread.h"

#include <pthread.h>

#include "common/error.h"

namespace hub::platform {

namespace {
struct BigStackJob {
  const std::function<void()>* work;
};
void* big_stack_main(void* arg) {
  auto* job = static_cast<BigStackJob*>(arg);
  (*job->work)();
  return nullptr;
}
}  // namespace

Status run_on_big_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, stack_bytes);
  // Lives in this frame; the join below keeps it valid while the thread uses it.
  BigStackJob job{&work};
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, big_stack_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error(rc).text());
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace hub::platform
