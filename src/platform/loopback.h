#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/error.h"

// TCP on 127.0.0.1 only, for the browser sign-in's callback listener. Sockets are close-on-exec,
// sends never raise SIGPIPE, and SO_REUSEPORT is never set, so no other process can share a port
// the listener holds.
namespace hub::platform::loopback {

class Connection {
 public:
  explicit Connection(int fd) : m_fd(fd) {}
  Connection(Connection&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  SysStatus set_blocking();
  // Limits each later read (or send) to that long; a read that runs out fails with EAGAIN.
  SysStatus set_read_timeout(std::chrono::milliseconds limit);
  SysStatus set_send_timeout(std::chrono::milliseconds limit);
  // Bytes read into buffer; 0 at the end of the stream.
  SysResult<std::size_t> read(std::span<char> buffer);
  // Sends every byte, again and again until all are out.
  SysStatus send_all(std::string_view data);

 private:
  int m_fd = -1;
};

class Listener {
 public:
  // Listens on 127.0.0.1:port (0 for any free port).
  static SysResult<Listener> bind(std::uint16_t port);
  Listener(Listener&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  SysResult<std::uint16_t> local_port() const;
  SysStatus set_nonblocking();
  // The next waiting connection; none when none waits (non-blocking mode).
  SysResult<std::optional<Connection>> accept();

 private:
  explicit Listener(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

}  // namespace hub::platform::loopback
