/*
 * Plays the client's side of an HTTP exchange over a raw loopback socket. The constructor connects
 * and sends the given bytes, answer() collects the reply until the peer closes or falls silent,
 * and exchange() does both on one short-lived connection. Socket failures are not thrown: they
 * show in the returned text or as port 0.
 */
#include "support/browser_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace hub::test {

HeldConnection::HeldConnection(std::uint16_t port, std::string_view bytes, bool end_sending) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  m_fd = fd;
  while (!bytes.empty()) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the listener may close early on purpose
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closes the sending half only: the peer reads end of input, yet its reply can still be
  // received.
  if (end_sending) ::shutdown(fd, SHUT_WR);
}

// The source gives up the descriptor, so it is closed once.
HeldConnection::HeldConnection(HeldConnection&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

HeldConnection::~HeldConnection() {
  if (m_fd >= 0) ::close(m_fd);
}

std::string HeldConnection::answer(std::chrono::milliseconds wait) {
  if (m_fd < 0) return "<no connection>";
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 us. The limit restarts with each recv, so a peer that keeps
  // sending can exceed it in total.
  tv.tv_sec = wait.count() / 1000;
  tv.tv_usec = (wait.count() % 1000) * 1000;
  ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buffer[4096];
  while (true) {
    ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Follows any bytes already received, telling a connection left open from a closed one.
      got += "<no close>";
      break;
    }
    if (n <= 0) break;  // closed (a reset counts as closed too)
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

std::string exchange(std::uint16_t port, const Exchange& e) {
  return HeldConnection(port, e.bytes, e.end_sending).answer(e.wait);
}

std::string callback_post(std::string_view body, std::string_view origin, std::string_view target) {
  std::string r = "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!origin.empty()) r += "Origin: " + std::string(origin) + "\r\n";
  r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  r += body;
  return r;
}

Answer parse_answer(std::string_view answer) {
  Answer a;
  auto line_end = answer.find("\r\n");
  std::string_view line = answer.substr(0, line_end);
  // "HTTP/1.1 200 OK" yields "200 OK"; any other start leaves the status as it was.
  if (line.starts_with("HTTP/1.1 ")) a.status = std::string(line.substr(9));
  auto head_end = answer.find("\r\n\r\n");
  if (head_end != std::string_view::npos) a.body = std::string(answer.substr(head_end + 4));
  return a;
}

std::uint16_t free_port_range() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
    ::close(fd);
    // A failed bind leaves port 0 and is tried again.
    if (port > 1100) return port;
  }
  return 0;
}

}  // namespace hub::test
