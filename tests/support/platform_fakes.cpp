/*
 * Replaces the desktop's opener and dialogs with in-memory recorders. Each double keeps its lists
 * under a mutex and hands out copies, so a test can read them while the program runs on another
 * thread.
 */
#include "support/platform_fakes.h"

namespace hub::test {

Status RecordingOpener::open_uri(const std::string& uri) {
  {
    std::lock_guard lock(m_mutex);
    // A failing open is not recorded.
    if (!fail_with.empty()) return fail(fail_with);
    m_opened.push_back(uri);
  }
  // Runs after the lock is released, so the callback may call opened() without a deadlock.
  if (on_open) on_open(uri);
  return {};
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(m_mutex);
  return m_opened;
}

std::optional<std::filesystem::path> ScriptedDialogs::show(Shown shown) {
  // Runs before the lock is taken, so the callback can still queue the answer for this very
  // dialog.
  if (on_shown) on_shown(shown);
  std::lock_guard lock(m_mutex);
  m_shown.push_back(std::move(shown));
  // Answers queued as A, none give three dialogs A, none, none.
  if (m_answers.empty()) return std::nullopt;
  auto a = std::move(m_answers.front());
  m_answers.erase(m_answers.begin());
  return a;
}

std::optional<std::filesystem::path> ScriptedDialogs::open_file(const std::string& title,
                                                                const std::vector<Filter>& filters,
                                                                const std::optional<std::filesystem::path>& start) {
  return show({"file", title, filters, start});
}

std::optional<std::filesystem::path> ScriptedDialogs::pick_folder(const std::string& title,
                                                                  const std::optional<std::filesystem::path>& start) {
  return show({"folder", title, {}, start});
}

void ScriptedDialogs::answer(std::optional<std::filesystem::path> choice) {
  std::lock_guard lock(m_mutex);
  m_answers.push_back(std::move(choice));
}

std::vector<ScriptedDialogs::Shown> ScriptedDialogs::shown() const {
  std::lock_guard lock(m_mutex);
  return m_shown;
}

}  // namespace hub::test
