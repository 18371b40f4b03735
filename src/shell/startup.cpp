#include "shell/startup.h"

#include <pthread.h>

#include <cstring>
#include <system_error>
#include <thread>

#include <cstdio>
#include <exception>
#include <optional>

#include "common/error.h"
#include "platform/app_builder.h"
#include "platform/fs.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "shell/dispatch.h"
#include "shell/tasks.h"

namespace hub::shell {

namespace fs = platform::fs;

bool started_after_update(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == kUpdatedFrom) return true;
  return false;
}

std::filesystem::path old_executable_path(const std::filesystem::path& exe) {
  auto p = exe;
  p.replace_extension("old");
  return p;
}

void real_sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

namespace {
// The same file, by name or by identity (a hard link or another spelling of the path).
bool is_running_executable(const std::filesystem::path& candidate, const std::filesystem::path& running) {
  if (running.empty()) return false;
  if (candidate.lexically_normal() == running.lexically_normal()) return true;
  std::error_code ec;
  return std::filesystem::equivalent(candidate, running, ec) && !ec;
}
}  // namespace

void remove_old_executable(const std::filesystem::path& old_exe, unsigned attempts,
                           const std::filesystem::path& running, const Sleep& sleep) noexcept {
  try {
    if (is_running_executable(old_exe, running)) return;
    for (unsigned attempt = 1; attempt <= attempts; ++attempt) {
      if (fs::remove_file(old_exe)) return;
      if (!fs::lstat(old_exe)) return;  // gone
      sleep(kCleanupRetryPause);
    }
  } catch (...) {
    // The cleanup is best effort; the next start tries again.
  }
}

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
  BigStackJob job{&work};
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, big_stack_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error(rc).text());
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace hub::shell
