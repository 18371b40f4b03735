#include "support/virtual_display.h"

#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace hub::test {

namespace {

bool answers(const std::string& name) {
  xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
  bool ok = !xcb_connection_has_error(c);
  xcb_disconnect(c);
  return ok;
}

long lock_owner(int number) {
  std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
  long owner = 0;
  return (lock >> owner) ? owner : 0;
}

bool owns_display(int number, std::uint32_t pid) { return lock_owner(number) == static_cast<long>(pid); }

bool lock_owner_alive(int number) {
  long owner = lock_owner(number);
  return owner > 0 && ::kill(static_cast<pid_t>(owner), 0) == 0;
}

// Asked to end, Xvfb removes its lock file and socket; killed, it would leave them behind.
void stop_server(platform::Child& server) {
  ::kill(static_cast<pid_t>(server.pid()), SIGTERM);
  for (int i = 0; i < 200; ++i) {
    auto ended = server.try_wait();
    if (!ended || ended->has_value()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  server.kill();
  (void)server.wait();
}

}  // namespace

VirtualDisplay::VirtualDisplay(const std::string& screen) {
  const std::filesystem::path xvfb = "/usr/bin/Xvfb";
  if (!std::filesystem::exists(xvfb)) return;
  // Tests run side by side: start from a number of our own and step over displays in use.
  int first = 200 + static_cast<int>(::getpid() % 600);
  for (int n = first; n < first + 40; ++n) {
    std::string name = ":" + std::to_string(n);
    // A lock of a server that still runs means the number is taken; Xvfb itself clears a lock
    // left by a server that died.
    if (lock_owner_alive(n)) continue;
    // Without -noreset the server resets whenever its last client leaves (our readiness probe),
    // and a program connecting during the reset is refused.
    auto server = platform::spawn({xvfb, {name, "-nolisten", "tcp", "-noreset", "-screen", "0", screen}});
    if (!server) return;
    bool up = false;
    for (int i = 0; i < 250 && !up; ++i) {
      auto ended = server->try_wait();
      if (!ended || ended->has_value()) break;  // lost the race for this number
      up = answers(name);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Another test's server may answer on this number while ours is still losing the race for
    // it; the lock file names the server that owns the display.
    if (up && !owns_display(n, server->pid())) up = false;
    if (!up) {
      stop_server(*server);
      continue;
    }
    m_server = std::move(*server);
    m_name = name;
    m_env.set("DISPLAY", name);
    return;
  }
}

VirtualDisplay::~VirtualDisplay() {
  if (!m_name.empty()) stop_server(m_server);
}

}  // namespace hub::test
