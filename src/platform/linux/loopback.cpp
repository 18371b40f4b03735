/*
 * Wraps IPv4 TCP sockets bound to the loopback address: a Listener binds and listens, and its
 * accept hands out a Connection for reading and sending. Each object owns one descriptor, where a
 * negative value means none; move assignment passes it on and the destructor closes it. Calls
 * interrupted by a signal are repeated in accept, read and send_all, while other failures return
 * as error values.
 */
#include "platform/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace hub::platform::loopback {

namespace {

constexpr int kQueueLength = 16;

SysStatus set_timeout(int fd, int option, std::chrono::milliseconds limit) {
  // A zero timeout means "wait for ever" to the kernel: the shortest wait is one microsecond.
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  if (us < 1) us = 1;
  timeval tv{};
  // The kernel rejects a tv_usec of a million or more, hence the split: 1500 ms gives 1 second and
  // 500000 microseconds.
  tv.tv_sec = static_cast<time_t>(us / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return sys_fail_last();
  return {};
}

SysStatus set_flag(int fd, int flag, bool on) {
  // F_SETFL replaces the status flags as a whole, so the current ones are read first and carried
  // over.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return sys_fail_last();
  int wanted = on ? (flags | flag) : (flags & ~flag);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) return sys_fail_last();
  return {};
}

}  // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = other.m_fd;
    // Without this, the destructor of other would close the descriptor now owned here.
    other.m_fd = -1;
  }
  return *this;
}

Connection::~Connection() {
  if (m_fd >= 0) ::close(m_fd);
}

SysStatus Connection::set_blocking() { return set_flag(m_fd, O_NONBLOCK, false); }
SysStatus Connection::set_read_timeout(std::chrono::milliseconds limit) {
  return set_timeout(m_fd, SO_RCVTIMEO, limit);
}
SysStatus Connection::set_send_timeout(std::chrono::milliseconds limit) {
  return set_timeout(m_fd, SO_SNDTIMEO, limit);
}

// A result of 0 for a non-empty buffer means the peer has closed its side; an expired read timeout
// returns as an error.
SysResult<std::size_t> Connection::read(std::span<char> buffer) {
  while (true) {
    ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return sys_fail_last();
  }
}

// One send may take only part of the data: if 4 of 10 bytes go, the loop sends the other 6. After
// an error, some bytes may already have gone out.
SysStatus Connection::send_all(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which would by
    // default end the process.
    ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_fail_last();
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

SysResult<Listener> Listener::bind(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return sys_fail_last();
  // Owned from here on, so the early returns below close the descriptor.
  Listener listener(fd);
  // SO_REUSEADDR only lets the port be bound again while connections of an earlier sign-in linger
  // in TIME_WAIT; on Linux it never admits a second listener (that is SO_REUSEPORT, never set).
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return sys_fail_last();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return sys_fail_last();
  if (::listen(fd, kQueueLength) != 0) return sys_fail_last();
  return listener;
}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

Listener::~Listener() {
  if (m_fd >= 0) ::close(m_fd);
}

// After a bind to port 0 this tells which port the kernel chose.
SysResult<std::uint16_t> Listener::local_port() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return sys_fail_last();
  return ntohs(addr.sin_port);
}

SysStatus Listener::set_nonblocking() { return set_flag(m_fd, O_NONBLOCK, true); }

SysResult<std::optional<Connection>> Listener::accept() {
  while (true) {
    int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return std::optional<Connection>(Connection(fd));
    if (errno == EINTR) continue;
    // On a non-blocking listener this means no client is waiting, so an empty optional is
    // returned, not an error.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<Connection>();
    return sys_fail_last();
  }
}

}  // namespace hub::platform::loopback
