#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/opener.h"

// Test doubles of the platform's opener and dialogs, shared by the unit tests and the test host
// (so they depend on no test framework).
namespace hub::test {

// Records what would have been opened; fails on demand.
class RecordingOpener final : public platform::Opener {
 public:
  Status open_uri(const std::string& uri) override;
  std::vector<std::string> opened() const;
  std::string fail_with;  // when set, every open fails with this text
  // Called with every address opened (not with failing ones), before the open answers.
  std::function<void(const std::string& uri)> on_open;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_opened;
};

// Answers dialogs from a script, in order; an empty script, or an empty answer, closes the dialog
// without a choice.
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
  // Called with every dialog shown, before it answers.
  std::function<void(const Shown&)> on_shown;

 private:
  std::optional<std::filesystem::path> show(Shown shown);
  mutable std::mutex m_mutex;
  std::vector<std::optional<std::filesystem::path>> m_answers;
  std::vector<Shown> m_shown;
};

}  // namespace hub::test
