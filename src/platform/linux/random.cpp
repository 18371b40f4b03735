/*
 * Fills a buffer from the kernel's getrandom, looping because a call may be interrupted or return
 * fewer bytes than asked. A non-zero forced error makes requests fail before the buffer is
 * touched.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>

namespace hub::platform {

namespace {
std::atomic<int> g_forced_error{0};
}

SysStatus random_bytes(std::span<std::byte> out) {
  if (int e = g_forced_error.load()) return sys_fail_errno(e);
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_fail_last();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void set_random_failure_for_testing(int error) { g_forced_error.store(error); }

}  // namespace hub::platform
