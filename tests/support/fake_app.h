#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"

namespace hub::test {

// A window that records what was done to it, in order ("show", "hide", "unminimize", "focus",
// "size 1180x728", "position 93,0", "icons 32/16"). Any operation can be made to fail: it is
// recorded and does nothing, as a refused one does in a window system.
class RecordingWindow final : public platform::Window {
 public:
  void show() override;
  void hide() override;
  void unminimize() override;
  void set_focus() override;
  Result<bool> is_visible() override;
  Result<platform::Size> outer_size() override;
  void set_size(platform::Size size) override;
  void set_position(platform::Position position) override;
  std::optional<platform::WorkArea> current_monitor() override;
  std::optional<platform::WorkArea> primary_monitor() override;
  void on_event(std::function<void(platform::WindowEvent&)> handler) override;
  void set_icons(const RgbaImage& big, const RgbaImage& small) override;

  // Delivers an event as the shell would; answers whether the close was prevented.
  bool send_close_request();

  std::vector<std::string> actions() const;
  void clear_actions();

  bool visible = true;
  platform::Size size{1180, 760};
  platform::Position position{0, 0};
  std::optional<platform::WorkArea> current_area;
  std::optional<platform::WorkArea> primary_area;
  bool fail_size_query = false;
  std::vector<std::string> failing;  // names of actions that fail (they are still recorded)

 private:
  // Records the action; answers whether it takes effect.
  bool record(std::string action);
  mutable std::mutex m_mutex;
  std::vector<std::string> m_actions;
  std::function<void(platform::WindowEvent&)> m_handler;
};

class RecordingTray final : public platform::TrayIcon {
 public:
  explicit RecordingTray(platform::TrayIconSpec spec) : spec(std::move(spec)) {}
  Status set_tooltip(const std::string& text) override;
  std::string tooltip() const;
  platform::TrayIconSpec spec;

 private:
  mutable std::mutex m_mutex;
  std::string m_tooltip;
};

// The application handle of the unit tests (the test host has its own, which keeps a journal): one
// window "main" (unless removed), a recorded tray icon, recorded events, notifications and exit
// requests.
class RecordingApp final : public platform::App {
 public:
  RecordingApp();
  platform::Window* window(std::string_view label) override;
  std::optional<RgbaImage> default_window_icon() override;
  std::optional<RgbaImage> program_icon(std::uint32_t size) override;
  Status add_tray_icon(platform::TrayIconSpec spec) override;
  platform::TrayIcon* tray_by_id(std::string_view id) override;
  void exit(int code) override;
  void emit(const std::string& event, const json::Value& payload) override;
  Status notify(const std::string& title, const std::string& body) override;

  RecordingTray* tray();
  std::optional<int> exit_code() const;
  std::vector<std::pair<std::string, std::string>> events() const;  // name, payload JSON
  std::vector<std::pair<std::string, std::string>> notifications() const;

  RecordingWindow main_window;
  bool has_main_window = true;
  bool has_default_icon = true;
  std::optional<std::string> tray_fails_with;

 private:
  mutable std::mutex m_mutex;
  std::unique_ptr<RecordingTray> m_tray;
  std::optional<int> m_exit;
  std::vector<std::pair<std::string, std::string>> m_events;
  std::vector<std::pair<std::string, std::string>> m_notes;
};

}  // namespace hub::test
