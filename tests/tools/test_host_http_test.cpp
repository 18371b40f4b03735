// The test host's HTTP server on its own: the caps the page tests rely on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "test_host/http.h"

namespace hub::testhost {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes the connection (or 10 s pass).
std::string read_to_close(int fd) {
  std::string out;
  char buf[4096];
  const auto give_up = Clock::now() + 10s;
  while (Clock::now() < give_up) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

struct Server {
  explicit Server(Limits limits)
      : http(
            [](const HttpRequest& r, Connection&) -> std::optional<HttpResponse> {
              return HttpResponse{200, "text/plain", {}, "got " + r.body};
            },
            limits) {
    EXPECT_EQ(http.start(0), std::nullopt);
  }
  HttpServer http;
};

// The request's time covers all of it: a head dripped a byte at a time is cut off when the time is
// up, however often a byte arrives.
TEST(TestHostHttp, TheRequestTimeCoversTheWholeRequest) {
  Server s(Limits{.request_time = 500ms});
  int fd = connect_to(s.http.port());
  ASSERT_GE(fd, 0);
  const auto started = Clock::now();
  std::thread drip([fd] {
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(40, 'a') + "\r\n\r\n";
    for (char c : head) {
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(100ms);
    }
  });
  const std::string answer = read_to_close(fd);
  const auto took = Clock::now() - started;
  ::shutdown(fd, SHUT_RDWR);
  drip.join();
  ::close(fd);
  // The 408 may be lost to the reset of a connection closed while bytes still arrive; the close
  // itself is what frees the connection.
  EXPECT_TRUE(answer.empty() || answer.starts_with("HTTP/1.1 408 ")) << answer;
  EXPECT_LT(took, 3s);
}

TEST(TestHostHttp, ContentLengthByTheProgramsOneRule) {
  Server s(Limits{.request_time = 5s});
  struct Case {
    const char* length;
    const char* status;
  } cases[] = {{"3", "200"}, {"+3", "200"}, {"3a", "400"}, {"-1", "400"}, {"", "400"}, {"2000000", "413"}};
  for (const auto& c : cases) {
    int fd = connect_to(s.http.port());
    ASSERT_GE(fd, 0);
    const std::string request =
        std::string("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ") + c.length + "\r\n\r\nabc";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    const std::string answer = read_to_close(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + c.status + " ")) << c.length << ": " << answer;
    if (std::string_view(c.status) == "200") {
      EXPECT_TRUE(answer.ends_with("got abc")) << c.length;
    }
  }
}

// The server's threads read it until they end: stopping it ends the connections it serves, one
// stalled in its head and one whose handler still runs, and returns only after both threads are done.
TEST(TestHostHttp, StopEndsItsConnectionsAndWaitsForTheirThreads) {
  std::atomic<bool> entered{false}, finished{false};
  auto http = std::make_unique<HttpServer>(
      [&](const HttpRequest&, Connection&) -> std::optional<HttpResponse> {
        entered = true;
        std::this_thread::sleep_for(300ms);
        finished = true;
        return HttpResponse{200, "text/plain", {}, "late"};
      },
      Limits{.request_time = 60s});
  ASSERT_EQ(http->start(0), std::nullopt);
  int stalled = connect_to(http->port());
  ASSERT_GE(stalled, 0);
  const std::string partial = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_EQ(::send(stalled, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
  int busy = connect_to(http->port());
  ASSERT_GE(busy, 0);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(busy, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  const auto give_up = Clock::now() + 10s;
  while (!entered && Clock::now() < give_up) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(entered);

  const auto started = Clock::now();
  http.reset();
  EXPECT_TRUE(finished) << "the server was gone while its handler still ran";
  EXPECT_LT(Clock::now() - started, 5s) << "the stalled connection held the stop";
  EXPECT_EQ(read_to_close(stalled), "");
  ::close(stalled);
  ::close(busy);
}

}  // namespace
}  // namespace hub::testhost
