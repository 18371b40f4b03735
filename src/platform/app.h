#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/image.h"
#include "common/json.h"
#include "common/result.h"

// The desktop shell as the program's logic sees it: the application handle, its windows and its
// tray icon. The GTK shell implements it; tests use a recording fake. Every method may be called
// from any thread: the shell hops to its main thread where the toolkit needs it.
namespace hub::platform {

// The one image type of the program, also under this name for the shell's interfaces.
using hub::RgbaImage;

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};
struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Position&) const = default;
};
// A monitor's area without panels, in physical pixels.
struct WorkArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowEvent {
  enum class Kind { close_requested, other };
  Kind kind = Kind::other;
  // A close-request handler sets this to keep the window.
  bool prevent_close = false;
};

// What is done to a window is asked, not promised: an operation the window system refuses (a
// focus while hidden, an icon it cannot use) does nothing, and no caller would act on it.
class Window {
 public:
  virtual ~Window() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<Size> outer_size() = 0;
  virtual void set_size(Size size) = 0;
  virtual void set_position(Position position) = 0;
  // The work area of the monitor the window is on, and of the primary monitor; none when unknown.
  virtual std::optional<WorkArea> current_monitor() = 0;
  virtual std::optional<WorkArea> primary_monitor() = 0;
  // Installs the handler of the window's events (one; a second replaces it).
  virtual void on_event(std::function<void(WindowEvent&)> handler) = 0;
  // The window's big and small icons.
  virtual void set_icons(const RgbaImage& big, const RgbaImage& small) = 0;
};

struct MenuItem {
  std::string id;
  std::string label;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};

struct TrayIconSpec {
  std::string id;
  RgbaImage icon;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Status set_tooltip(const std::string& text) = 0;
};

// Sends an event to the page. Events from one thread arrive in the order they were sent.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const json::Value& payload) = 0;
};

// A desktop notification with a title and a body; failures are the caller's to ignore.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Status notify(const std::string& title, const std::string& body) = 0;
};

// The application handle.
class App : public EventSink, public Notifier {
 public:
  // None when there is no window of that label.
  virtual Window* window(std::string_view label) = 0;
  virtual std::optional<RgbaImage> default_window_icon() = 0;
  // The icon group's image whose size is closest to (and at least) the size asked for.
  virtual std::optional<RgbaImage> program_icon(std::uint32_t size) = 0;
  virtual Status add_tray_icon(TrayIconSpec spec) = 0;
  virtual TrayIcon* tray_by_id(std::string_view id) = 0;
  // Ends the event loop and the process with this code.
  virtual void exit(int code) = 0;
};

}  // namespace hub::platform
