#pragma once

#include <sys/types.h>

#include <string>

#include "support/temp_root.h"

namespace hub::test {

// A private D-Bus session bus (dbus-daemon --session) for one test; DBUS_SESSION_BUS_ADDRESS points
// at it while it lives.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return m_address; }
  bool ok() const { return !m_address.empty(); }

 private:
  std::string m_address;
  pid_t m_pid = -1;
  EnvGuard m_env;
};

}  // namespace hub::test
