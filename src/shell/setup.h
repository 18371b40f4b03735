#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "installs/background.h"
#include "platform/app.h"

// The setup step, the window's close-to-tray handler, the tray and the second-start handler.
namespace hub::shell {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "Skarnel Hub";

// Where the update subsystem plugs in: the update check behind the tray's "Check for updates now"
// (manual = true) and the background update loop, which never returns. Either may be empty; then
// the tray item does nothing and no background thread starts.
struct UpdateHooks {
  std::function<void(platform::App&, bool manual)> check_updates;
  std::function<void(platform::App&)> background_loop;
};

// The installs' update check and background loop, as the tray and the setup step start them.
UpdateHooks update_hooks(const installs::BackgroundOptions& options);

// The three tray menu items, in order.
std::vector<platform::MenuItem> tray_menu_items();

// The window's new size and place when it is larger than the work area; none when it fits.
struct Fitted {
  platform::Size size;
  platform::Position position;
};
std::optional<Fitted> fit_into(platform::Size window, const platform::WorkArea& area);
// Shrinks and centres the window when it is larger than its monitor's (else the primary's) work area.
void fit_window(platform::Window& window);

// The hidden start: "--tray" hides; "--background" hides when start_minimized is set (the settings
// are read only then).
bool starts_hidden(const std::vector<std::string>& args);

// Runs once on the main thread when the application has been built and window "main" exists.
Status setup_app(platform::App& app, const std::vector<std::string>& args, const UpdateHooks& hooks);

void on_main_window_event(platform::Window& window, platform::WindowEvent& event);
void on_tray_menu(platform::App& app, const std::string& item_id, const UpdateHooks& hooks);
void on_tray_icon(platform::App& app, const platform::TrayIconEvent& event);
void on_second_instance(platform::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Show, unminimize and focus window "main", each failure ignored.
void bring_main_window_forward(platform::App& app);

}  // namespace hub::shell
