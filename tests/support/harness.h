#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "command/tasks.h"
#include "context/config.h"
#include "shell/dispatch.h"
#include "support/platform_fakes.h"

namespace hub::test {

context::BuildConfig test_config();

// The real dispatcher over test doubles of the platform: JSON in, JSON out.
class Harness {
 public:
  Harness();
  ~Harness();
  // Calls a command and waits for its one answer (or fails the test after the timeout).
  command::Answer call(const std::string& name, const std::string& args_json = "{}",
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // How many answers a call produced (to prove "exactly once").
  int answers_of_last_call() const { return m_last_count; }

  context::BuildConfig config;
  RecordingOpener opener;
  ScriptedDialogs dialogs;
  command::TaskRuntime tasks;
  command::Services services;

 private:
  int m_last_count = 0;
};

}  // namespace hub::test
