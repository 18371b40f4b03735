#pragma once

#include <string>

#include "platform/spawn.h"
#include "support/temp_root.h"

namespace hub::test {

// A private Xvfb display for one test, with DISPLAY pointed at it; ended with the test.
class VirtualDisplay {
 public:
  // screen: Xvfb's screen geometry, WIDTHxHEIGHTxDEPTH.
  explicit VirtualDisplay(const std::string& screen = "640x480x24");
  ~VirtualDisplay();
  bool ok() const { return !m_name.empty(); }
  const std::string& name() const { return m_name; }

 private:
  platform::Child m_server;
  std::string m_name;
  EnvGuard m_env;
};

}  // namespace hub::test
