// The page's bridge in the real window: scripts run in the real page (WebKitGTK under Xvfb, in the
// page's own world) send a command and read its answer, are refused a command, have an inline
// script blocked by the content security policy, and are kept from navigating to another origin.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/json.h"
#include "platform/spawn.h"
#include "support/harness.h"
#include "support/program_run.h"
#include "support/temp_root.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

using test::eventually;

// A page on another origin that a navigation would really reach: plain HTTP on 127.0.0.1, any
// request answered with one small document, until the server ends.
class ElsewhereServer {
 public:
  ElsewhereServer() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 8) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] {
      while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        ++requests;
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 35\r\nConnection: close\r\n\r\n"
            "<html><body>elsewhere</body></html>";
        (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~ElsewhereServer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    ::close(m_fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/elsewhere"; }
  std::atomic<int> requests{0};

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

struct RealPage : ::testing::Test {
  test::Sandbox box;
  test::DesktopRun run{box};

  void SetUp() override {
    ASSERT_EQ(run.problem(), "");
    run.configure(test::test_config());
  }

  json::Value in_page(const std::string& body) { return run.in_page(body); }
};

TEST_F(RealPage, CommandsRefusalsThePolicyAndNavigation) {
  ASSERT_TRUE(run.start(HUB_TEST_PROGRAM));
  ASSERT_FALSE(run.wait_tray().empty()) << "the tray item never registered";
  // The page is ready once its interface answers.
  ASSERT_TRUE(eventually([&] { return in_page("return typeof window.__HUB__?.core?.invoke;") == "function"; }, 60s))
      << "the page interface never came up";

  // A command from the page, through the script message handler, and its answer.
  const json::Value settings = in_page("return await window.__HUB__.core.invoke('get_settings');");
  ASSERT_TRUE(settings.is_object()) << json::dump(settings);
  std::vector<std::string> keys;
  for (auto it = settings.begin(); it != settings.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"auto_update_kestrip", "auto_update_hub", "start_with_windows", "start_minimized",
                                      "catalog_path", "projects_dir", "apps_catalog_url", "setup_done"}));
  EXPECT_EQ(settings.value("setup_done", true), false);

  // Refused: a shell command that does not exist, an address outside the opener's scope, and an
  // argument error; each rejects with its text.
  const json::Value refused = in_page(R"(
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
    return [
      await settle(window.__HUB__.core.invoke('window.set_title', { title: 'Hacked' })),
      await settle(window.__HUB__.opener.openUrl('file:///etc/passwd')),
      await settle(window.__HUB__.core.invoke('open_link', {})),
    ];)");
  EXPECT_EQ(json::dump(refused),
            json::dump(json::Value::array(
                {{{"error", "Command window.set_title not found"}},
                 {{"error", "Not allowed to open the address file:///etc/passwd"}},
                 {{"error",
                   "invalid args `which` for command `open_link`: command open_link missing required key which"}}})));

  // An inline script is blocked by the policy, and the page hears of it.
  const json::Value inline_script = in_page(R"(
    window.__inline_ran = false;
    const violation = new Promise((resolve) => document.addEventListener('securitypolicyviolation',
        (e) => resolve(e.effectiveDirective || e.violatedDirective), { once: true }));
    const s = document.createElement('script');
    s.textContent = 'window.__inline_ran = true;';
    document.head.appendChild(s);
    const directive = await Promise.race([violation, new Promise((r) => setTimeout(() => r('none'), 3000))]);
    return { ran: window.__inline_ran, directive };)");
  EXPECT_EQ(inline_script.value("ran", true), false) << json::dump(inline_script);
  EXPECT_TRUE(inline_script.value("directive", "").starts_with("script-src")) << json::dump(inline_script);

  // A navigation to another origin (a page on this machine that would answer) is refused before
  // it is made: the page stays, and the other server never hears of it.
  ElsewhereServer elsewhere;
  EXPECT_EQ(in_page("window.__still_here = 'yes'; location.href = '" + elsewhere.url() + "'; return true;"), true);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(in_page("return [location.origin, window.__still_here];"), json::Value::array({"hub://localhost", "yes"}));
  EXPECT_EQ(elsewhere.requests.load(), 0);
}

}  // namespace
}  // namespace hub
