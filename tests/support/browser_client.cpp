#include "support/browser_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace hub::test {

std::string exchange(std::uint16_t port, const Exchange& e) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "<no connection>";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "<no connection>";
  }
  std::string_view rest = e.bytes;
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the listener may close early on purpose
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Ends our side only, so the listener reads end of input while its reply can still arrive on
  // this socket.
  if (e.end_sending) ::shutdown(fd, SHUT_WR);

  // The limit applies to one recv, so each piece that arrives starts the wait afresh. 1500 ms
  // becomes 1 s and 500000 us.
  timeval tv{};
  tv.tv_sec = e.wait.count() / 1000;
  tv.tv_usec = (e.wait.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buffer[4096];
  while (true) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      got += "<no close>";
      break;
    }
    if (n <= 0) break;  // closed (a reset counts as closed too)
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

std::string callback_post(std::string_view body, std::string_view origin, std::string_view target) {
  std::string r = "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!origin.empty()) r += "Origin: " + std::string(origin) + "\r\n";
  r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  r += body;
  return r;
}

// "HTTP/1.1 200 OK" gives the status "200 OK"; the body is whatever follows the first blank line.
Answer parse_answer(std::string_view answer) {
  Answer a;
  auto line_end = answer.find("\r\n");
  std::string_view line = answer.substr(0, line_end);
  if (line.starts_with("HTTP/1.1 ")) a.status = std::string(line.substr(9));
  auto head_end = answer.find("\r\n\r\n");
  if (head_end != std::string_view::npos) a.body = std::string(answer.substr(head_end + 4));
  return a;
}

// Binding to port 0 lets the kernel choose. The socket is closed again so that the caller's
// listener can bind the port; 0 means that 100 tries gave none above 1100.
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
    if (port > 1100) return port;
  }
  return 0;
}

}  // namespace hub::test
