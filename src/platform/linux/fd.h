#pragma once

#include <unistd.h>

#include <utility>

#include "common/error.h"

namespace hub::platform {

// One open file descriptor, closed when the guard ends.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.m_fd, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  // Gives the descriptor up without closing it.
  [[nodiscard]] int release() { return std::exchange(m_fd, -1); }
  void reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }
  // Closes now and answers the close's own error (where a write's last error can show).
  [[nodiscard]] SysStatus close() {
    if (m_fd < 0) return {};
    const int r = ::close(std::exchange(m_fd, -1));
    if (r != 0) return sys_fail_last();
    return {};
  }

 private:
  int m_fd = -1;
};

}  // namespace hub::platform
