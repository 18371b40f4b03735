#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/image.h"
#include "context/assets.h"
#include "context/config.h"
#include "context/page_bridge.h"
#include "context/version.h"

namespace hub::context {

struct AppIdentity {
  std::string product_name = "Skarnel Hub";
  std::string version = std::string(kHubVersion);
  std::string identifier = "dev.skarnel.hub";
  std::string authors = "Skarnel";
  std::string description = "Skarnel Hub";
  std::string package_name = "skarnel-hub";
};

// The one window. Sizes are logical pixels.
struct WindowSettings {
  std::string label = "main";
  std::string url;  // the page under the shell's own origin
  std::string title = "Skarnel Hub";
  int width = 1180;
  int height = 760;
  int min_width = 820;
  int min_height = 560;
  bool decorations = false;  // the page draws its own title bar
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;  // the setup step hides it for a hidden start
  bool focus = true;
  bool center = false;  // the setup step fits and centres it when it is larger than its monitor
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool incognito = false;
};

// One size of the program icon as a PNG file.
struct IconImage {
  int size = 0;  // pixels square
  std::span<const unsigned char> png;
};

// The ten sizes of the program icon, 16 to 256 pixels, in this order (generated source).
std::span<const IconImage> program_icons();
// The 16 x 16 RGBA image of the program icon, pixel for pixel the first of program_icons().
RgbaImage default_window_icon();

// The compiled-in application configuration, built once at start and never changed.
struct AppContext {
  AppIdentity identity;
  std::vector<WindowSettings> windows;  // exactly one: "main"
  std::string content_security_policy;
  bool global_page_interface = true;
  RgbaImage default_window_icon;
  std::span<const IconImage> icons;
  AssetTable assets;
  PagePermissions permissions;
  // The scripts injected into every page at document start (the page interface).
  std::vector<std::string_view> page_scripts;
};

// Where the desktop shell serves the page and carries its calls.
inline constexpr std::string_view kPageScheme = "hub";
inline constexpr std::string_view kPageOrigin = "hub://localhost";
inline constexpr std::string_view kIpcScheme = "hub-ipc:";
inline constexpr std::string_view kIpcOrigin = "hub-ipc://localhost";

// Assembles the context from the asset table and the build's configuration (which gives the
// policy's origins). Reads no file, setting or environment variable.
AppContext build_app_context(AssetTable assets, const BuildConfig& config);

}  // namespace hub::context
