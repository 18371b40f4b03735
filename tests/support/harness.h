#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "command/tasks.h"
#include "context/config.h"
#include "platform/dialogs.h"
#include "platform/opener.h"
#include "shell/dispatch.h"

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

// Answers dialogs from a script, in order; an empty script closes the dialog without a choice.
class ScriptedDialogs final : public platform::Dialogs {
 public:
  struct Shown {
    std::string kind;  // "file" or "folder"
    std::string title;
    std::vector<Filter> filters;
    std::optional<std::filesystem::path> start;
  };
  std::optional<std::filesystem::path> open_file(const std::string& title, const std::vector<Filter>& filters,
                                                 const std::optional<std::filesystem::path>& start) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                   const std::optional<std::filesystem::path>& start) override;
  void answer(std::optional<std::filesystem::path> choice);
  std::vector<Shown> shown() const;

 private:
  std::optional<std::filesystem::path> next();
  mutable std::mutex m_mutex;
  std::vector<std::optional<std::filesystem::path>> m_answers;
  std::vector<Shown> m_shown;
};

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
