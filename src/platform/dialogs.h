#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hub::platform {

// The native open-file and folder dialogs. Called from a task's worker thread; the call blocks until
// the user answers. None when the dialog was closed without a choice (or could not be shown).
class Dialogs {
 public:
  struct Filter {
    std::string name;                     // "Unreal project"
    std::vector<std::string> extensions;  // without the dot: "uproject"
  };
  virtual ~Dialogs() = default;
  virtual std::optional<std::filesystem::path> open_file(const std::string& title, const std::vector<Filter>& filters,
                                                         const std::optional<std::filesystem::path>& start) = 0;
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                           const std::optional<std::filesystem::path>& start) = 0;
};

// Where no desktop is (the test host without scripted answers): every dialog is closed at once.
class NoDialogs final : public Dialogs {
 public:
  std::optional<std::filesystem::path> open_file(const std::string&, const std::vector<Filter>&,
                                                 const std::optional<std::filesystem::path>&) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> pick_folder(const std::string&,
                                                   const std::optional<std::filesystem::path>&) override {
    return std::nullopt;
  }
};

}  // namespace hub::platform
