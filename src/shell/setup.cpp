/*
 * Prepares the main window, the tray and the update threads once the application is built, and
 * handles their events afterwards. Closing the window only hides it; the tray's open item, a left
 * click on its icon or a later start brings it back, and the quit item ends the program. Update
 * work runs on detached threads that hold the App by reference, so the App must outlive them.
 */
#include "shell/setup.h"

#include <algorithm>
#include <thread>

#include "common/try.h"
#include "hubdata/settings.h"
#include "shell/autostart.h"

namespace hub::shell {

namespace {
bool has_arg(const std::vector<std::string>& args, std::string_view a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

// The system's large and small icon sizes at the standard density.
constexpr std::uint32_t kBigIcon = 32;
constexpr std::uint32_t kSmallIcon = 16;

void set_window_icons(platform::App& app, platform::Window& window) {
  auto big = app.program_icon(kBigIcon);
  auto small = app.program_icon(kSmallIcon);
  if (!big && !small) return;
  // One missing size is filled with the other; the return above ensures that at least one exists.
  window.set_icons(big ? *big : *small, small ? *small : *big);
}
}  // namespace

UpdateHooks update_hooks(const installs::BackgroundOptions& options) {
  // Each hook holds its own copy of the options, so the caller's may go away.
  return {[options](platform::App& app, bool manual) { installs::check_updates_and_notify(app, manual, options); },
          [options](platform::App& app) { installs::auto_update_loop(app, options); }};
}

std::vector<platform::MenuItem> tray_menu_items() {
  return {{"open", "Open Skarnel Hub"}, {"check", "Check for updates now"}, {"quit", "Quit"}};
}

std::optional<Fitted> fit_into(platform::Size window, const platform::WorkArea& area) {
  if (window.width <= area.width && window.height <= area.height) return std::nullopt;
  Fitted f;
  // Each side is cut separately, so neither exceeds the area and the unsigned differences below
  // cannot wrap. A 1200x900 window in a 1920x800 area at (0, 30) becomes 1200x800 at (360, 30).
  f.size = {std::min(window.width, area.width), std::min(window.height, area.height)};
  // Computed in 64 bits: the work area's origin may be negative and the sizes are unsigned.
  f.position.x = static_cast<std::int32_t>(static_cast<std::int64_t>(area.x) + (area.width - f.size.width) / 2);
  f.position.y = static_cast<std::int32_t>(static_cast<std::int64_t>(area.y) + (area.height - f.size.height) / 2);
  return f;
}

void fit_window(platform::Window& window) {
  auto area = window.current_monitor();
  if (!area) area = window.primary_monitor();
  if (!area) return;
  auto size = window.outer_size();
  if (!size) return;
  auto fitted = fit_into(*size, *area);
  if (!fitted) return;
  window.set_size(fitted->size);
  window.set_position(fitted->position);
}

bool starts_hidden(const std::vector<std::string>& args) {
  if (has_arg(args, "--tray")) return true;
  if (has_arg(args, "--background")) return hubdata::load_settings().start_minimized;
  return false;
}

void bring_main_window_forward(platform::App& app) {
  platform::Window* w = app.window(kMainWindow);
  if (!w) return;
  w->show();
  w->unminimize();
  w->set_focus();
}

Status setup_app(platform::App& app, const std::vector<std::string>& args, const UpdateHooks& hooks) {
  if (platform::Window* w = app.window(kMainWindow)) {
    // The handler keeps a bare pointer, so the window must live as long as its handler.
    w->on_event([w](platform::WindowEvent& e) { on_main_window_event(*w, e); });
    fit_window(*w);
  }

  if (auto icon = app.default_window_icon()) {
    platform::TrayIconSpec tray;
    tray.id = std::string(kTrayId);
    tray.icon = std::move(*icon);
    tray.tooltip = std::string(kTrayTooltip);
    tray.menu = tray_menu_items();
    // Left clicks are left to on_tray_icon, which shows the window instead of the menu.
    tray.menu_on_left_click = false;
    tray.on_menu = [&app, hooks](const std::string& id) { on_tray_menu(app, id, hooks); };
    tray.on_icon = [&app](const platform::TrayIconEvent& e) { on_tray_icon(app, e); };
    // A failure here ends setup before the hidden start, the Run value and the background thread.
    // Without a default icon there is no tray, but setup goes on.
    HUB_TRY_VOID(app.add_tray_icon(std::move(tray)));
  }

  if (platform::Window* w = app.window(kMainWindow)) set_window_icons(app, *w);

  if (starts_hidden(args))
    if (platform::Window* w = app.window(kMainWindow)) w->hide();

  // Rewritten at each start, so the entry follows both the setting and the executable's present
  // path. The result is dropped because a failed write must not stop the start.
  if (is_installed_copy()) (void)set_start_with_windows(hubdata::load_settings().start_with_windows);

  if (hooks.background_loop) {
    try {
      // An exception leaving a noexcept thread body would end the whole process, so the loop's are
      // swallowed inside. The outer catch sees only a failure to start the thread.
      std::thread([&app, loop = hooks.background_loop]() noexcept {
        try {
          loop(app);
        } catch (...) {
        }
      }).detach();
    } catch (const std::system_error& e) {
      return fail(std::string("could not start the background update thread: ") + e.what());
    }
  }
  return {};
}

void on_main_window_event(platform::Window& window, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::close_requested) return;
  // Without this the close would go ahead, and the tray would have no window to show again.
  event.prevent_close = true;
  window.hide();
}

void on_tray_menu(platform::App& app, const std::string& item_id, const UpdateHooks& hooks) {
  if (item_id == "open") {
    bring_main_window_forward(app);
  } else if (item_id == "check") {
    if (!hooks.check_updates) return;
    try {
      // On its own thread, so the menu handler returns without waiting for the check.
      std::thread([&app, check = hooks.check_updates]() noexcept {
        try {
          check(app, true);
        } catch (...) {
        }
      }).detach();
    } catch (...) {
      // No thread, no check; the user can choose the item again.
    }
  } else if (item_id == "quit") {
    app.exit(0);
  }
}

void on_tray_icon(platform::App& app, const platform::TrayIconEvent& event) {
  // Acting on the release alone brings the window forward once per click, not again for the press.
  if (event.kind == platform::TrayIconEvent::Kind::click && event.button == platform::MouseButton::left &&
      event.state == platform::ButtonState::up)
    bring_main_window_forward(app);
}

void on_second_instance(platform::App& app, const std::vector<std::string>& args, const std::string&) {
  if (has_arg(args, "--tray")) return;
  bring_main_window_forward(app);
}

}  // namespace hub::shell
