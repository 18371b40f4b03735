#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "context/config.h"
#include "platform/opener.h"
#include "shell/dispatch.h"
#include "shell/tasks.h"

namespace hub::test {

// Records what would have been opened; fails on demand.
class RecordingOpener final : public platform::Opener {
 public:
  Status open_uri(const std::string& uri) override;
  std::vector<std::string> opened() const;
  std::string fail_with;  // when set, every open fails with this text

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_opened;
};

context::BuildConfig test_config();

// The real dispatcher over test doubles of the platform: JSON in, JSON out.
class Harness {
 public:
  Harness();
  ~Harness();
  // Calls a command and waits for its one answer (or fails the test after the timeout).
  shell::Answer call(const std::string& name, const std::string& args_json = "{}",
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // How many answers a call produced (to prove "exactly once").
  int answers_of_last_call() const { return m_last_count; }

  context::BuildConfig config;
  RecordingOpener opener;
  shell::TaskRuntime tasks;
  shell::Services services;

 private:
  int m_last_count = 0;
};

}  // namespace hub::test
