#pragma once

#include <string>

#include "platform/spawn.h"
#include "support/temp_root.h"

namespace hub::test {

// A private Xvfb display for one test, with DISPLAY pointed at it; ended with the test.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  bool ok() const { return !m_name.empty(); }
  const std::string& name() const { return m_name; }

 private:
  platform::Child m_server;
  std::string m_name;
  EnvGuard m_env;
};

}  // namespace hub::test
