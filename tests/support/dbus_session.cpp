/*
 * Starts a dbus-daemon for a test, points the environment at its address and ends it by pid on
 * destruction.
 */
#include "support/dbus_session.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>

#include "platform/paths.h"

namespace hub::test {

// With --fork the daemon outlives the pclose; it prints its address first, then its pid. If either
// is missing, the address stays empty and ok() is false.
PrivateBus::PrivateBus() {
  FILE* p = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
  if (!p) return;
  char line[1024];
  std::string address, pid;
  if (std::fgets(line, sizeof line, p)) address = line;
  if (std::fgets(line, sizeof line, p)) pid = line;
  ::pclose(p);
  while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  if (address.empty() || pid.empty()) return;
  m_pid = static_cast<pid_t>(std::stol(pid));
  m_address = address;
  m_env.set("DBUS_SESSION_BUS_ADDRESS", m_address);
}

PrivateBus::~PrivateBus() {
  if (m_pid > 0) ::kill(m_pid, SIGTERM);
}

}  // namespace hub::test
