#pragma once

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "context/config.h"
#include "platform/spawn.h"
#include "support/dbus_session.h"
#include "support/notification_service.h"
#include "support/temp_root.h"
#include "support/tray_host.h"
#include "support/virtual_display.h"
#include "support/x_view.h"

// What the desktop tests ask of a started copy of the program.
namespace hub::test {

// Asks `f` every 50 ms until it holds or the timeout has passed; whether it held.
template <class F>
bool eventually(F f, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (f()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A desktop session of the sandbox's own on X11: a private runtime folder (0700) under it, and no
// Wayland display from the caller's session.
void use_private_session(Sandbox& box);

// Builds the locale ("ar_SA.UTF-8") under the sandbox and makes it the session's, as a user's
// desktop has it; false when it cannot be built.
bool use_locale(Sandbox& box, const std::string& locale);

// Its exit once it has ended within the timeout; none while it still runs.
std::optional<platform::Exit> ends_within(platform::Child& child, std::chrono::milliseconds timeout);

// The error and warning lines among the page's console lines that WebKitGTK wrote to this file.
std::string page_console_problems(const std::filesystem::path& console);

// What a desktop session of a test's own holds besides its display and bus.
// A backend's configuration with the page origins the window tests use: the site and the video
// host the page names, no avatar hosts.
context::BuildConfig window_test_config(context::BuildConfig backend);

// Set up once already, and nothing updates behind the user's back.
bool set_up_without_updates();

// The window's picture once it shows the same one twice in a row (animations over); an empty one,
// with a test failure, when the window cannot be read.
XView::Image settled_image(XView& x, xcb_window_t window);

struct DesktopSetting {
  std::string screen = "1600x1000x24";  // Xvfb's screen; the program fits its window into it
  std::string locale;                   // built and made the session's ("ar_SA.UTF-8"); "" keeps ours
  bool tray = true;                     // a tray host on the bus
  bool notifications = false;           // a notification daemon on the bus
  bool page_console = false;            // WebKitGTK writes the page's console lines to the output
};

// The program on a desktop of the test's own: a private Xvfb display and session bus, a private
// runtime folder under the sandbox, the locale, and a tray host (and a notification daemon when
// asked). It starts the program with the test build's configuration, drives it as a desktop and a
// user would (the tray, the window through XView, commands and page scripts through the test build's
// bus bridge) and ends it; a program still running when it goes is killed.
class DesktopRun {
 public:
  explicit DesktopRun(Sandbox& box, DesktopSetting setting = {});
  ~DesktopRun();
  DesktopRun(const DesktopRun&) = delete;
  DesktopRun& operator=(const DesktopRun&) = delete;
  // What of the session could not be set up; "" when all of it was.
  const std::string& problem() const { return m_problem; }

  // Writes the test build's configuration file (the build's keys, and the update loop's waits in
  // ms: first, normal, short) and names it in HUB_TEST_CONFIG.
  void configure(const context::BuildConfig& config, std::optional<std::array<std::uint64_t, 3>> loop_ms = {});

  // Starts the program with its output into output_file(); false when it could not be started. A
  // copy started earlier is ended first.
  bool start(const std::filesystem::path& program, std::vector<std::string> args = {});
  platform::Child& child() { return *m_child; }
  const std::filesystem::path& output_file() const { return m_output; }
  // The first tray item's bus name once it registered; "" when it did not in time.
  const std::string& wait_tray(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // The program's window once it exists (and is mapped, when asked); 0 when it did not come in time.
  xcb_window_t wait_window(std::chrono::milliseconds timeout = std::chrono::seconds(60), bool mapped = true);
  const std::string& item() const { return m_item; }
  xcb_window_t window() const { return m_window; }

  // A command called as the page calls it, through the test build's bridge: the page bridge's reply
  // JSON; null when the call failed.
  json::Value invoke(const std::string& command, const std::string& args = "{}");
  // The result of an async function body run in the real page, as JSON; null when the call failed.
  json::Value in_page(const std::string& body);
  // Whether the page comes to show what `want` says within the timeout: `probe` (an async function
  // body answering an object) runs until each key of `want` has that value in its answer. `seen`
  // keeps the last answer, for the failure's message.
  bool page_shows(const std::string& probe, const json::Value& want, json::Value& seen,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The program's window (or the whole screen) as a PNG file.
  bool screenshot(const std::filesystem::path& file, bool whole_screen = false);
  // The tray menu's Quit, as the user ends it; its exit, or none when it did not end in time (it
  // is killed then).
  std::optional<platform::Exit> quit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Quits as the user does and expects a clean end (code 0) with nothing on the page's console.
  void quit_cleanly();
  // Kills the program and reaps it.
  void end();
  // The error and warning lines of the page's console in the program's output.
  std::string console_problems() const { return page_console_problems(m_output); }

  const VirtualDisplay& display() const { return m_display; }
  TrayHost& tray() { return *m_tray; }
  NotificationService& notifications() { return *m_notes; }
  XView& x() {
    if (!m_x) m_x.emplace();
    return *m_x;
  }

 private:
  Sandbox& m_box;
  VirtualDisplay m_display;
  PrivateBus m_bus;
  std::optional<TrayHost> m_tray;
  std::optional<NotificationService> m_notes;
  std::optional<XView> m_x;
  std::optional<platform::Child> m_child;
  std::filesystem::path m_output;
  std::string m_item;
  xcb_window_t m_window = 0;
  std::string m_problem;
};

}  // namespace hub::test
