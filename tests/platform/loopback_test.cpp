#include "platform/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <map>
#include <thread>

#include "support/browser_client.h"

namespace hub::platform::loopback {
namespace {

using namespace std::chrono_literals;

TEST(Loopback, AHeldPortIsNeverSharedAndAcceptDoesNotBlock) {
  auto listener = Listener::bind(0);
  ASSERT_TRUE(listener) << listener.error().text();
  auto port = listener->local_port();
  ASSERT_TRUE(port);
  EXPECT_FALSE(Listener::bind(*port)) << "a second listener on the same port";
  ASSERT_TRUE(listener->set_nonblocking());
  auto none = listener->accept();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  std::thread client([&] { (void)test::exchange(*port, test::Exchange{"ping", true, 2s}); });
  std::optional<Connection> c;
  for (int i = 0; i < 500 && !c; ++i) {
    auto a = listener->accept();
    ASSERT_TRUE(a);
    if (*a)
      c = std::move(**a);
    else
      std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->set_blocking());
  ASSERT_TRUE(c->set_read_timeout(2s));
  std::array<char, 16> buffer{};
  auto n = c->read(buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string_view(buffer.data(), *n), "ping");
  EXPECT_EQ(c->read(buffer).value_or(99), 0u) << "the end of the stream";
  c.reset();  // closes, which ends the client's wait
  client.join();
}

// The sockets this process has open now, by what their descriptor names ("socket:[inode]").
std::map<std::string, int> open_sockets() {
  std::map<std::string, int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.starts_with("socket:")) out.emplace(target, std::stoi(e.path().filename()));
  }
  return out;
}

// The sockets of `now` that were not open `before`.
std::vector<int> opened_since(const std::map<std::string, int>& before, const std::map<std::string, int>& now) {
  std::vector<int> out;
  for (const auto& [name, fd] : now)
    if (!before.contains(name)) out.push_back(fd);
  return out;
}

TEST(Loopback, TheListenerAndItsConnectionsCloseOnExec) {
  // A program started meanwhile (a browser, the editor) must never hold the sign-in port.
  auto before = open_sockets();
  auto listener = Listener::bind(0);
  ASSERT_TRUE(listener);
  auto listening = opened_since(before, open_sockets());
  ASSERT_EQ(listening.size(), 1u);
  EXPECT_TRUE(::fcntl(listening[0], F_GETFD) & FD_CLOEXEC);

  const auto port = listener->local_port().value();
  std::thread client([&] { (void)test::exchange(port, test::Exchange{"", false, 300ms}); });
  before = open_sockets();
  auto a = listener->accept();  // blocking mode
  ASSERT_TRUE(a && *a);
  // The client's end may have opened meanwhile too: the accepted end is the one on the port.
  std::vector<int> accepted;
  for (int fd : opened_since(before, open_sockets())) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && ntohs(local.sin_port) == port)
      accepted.push_back(fd);
  }
  client.join();
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_TRUE(::fcntl(accepted[0], F_GETFD) & FD_CLOEXEC);
}

TEST(Loopback, AReadTimesOutAndASendToAGonePeerFailsWithoutASignal) {
  // A SIGPIPE would end the test process: make sure none is ignored by accident.
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);

  auto listener = Listener::bind(0);
  ASSERT_TRUE(listener);
  auto port = listener->local_port().value();
  std::thread client([&] { (void)test::exchange(port, test::Exchange{"", false, 300ms}); });
  auto a = listener->accept();  // blocking mode
  ASSERT_TRUE(a && *a);
  Connection c = std::move(**a);
  ASSERT_TRUE(c.set_read_timeout(50ms));
  std::array<char, 16> buffer{};
  auto r = c.read(buffer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EAGAIN);
  client.join();  // the peer is gone now
  SysStatus sent;
  for (int i = 0; i < 50 && sent; ++i) sent = c.send_all(std::string(65536, 'x'));
  EXPECT_FALSE(sent);
  sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace hub::platform::loopback
