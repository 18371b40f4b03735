#include "desktop/gtk_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

#include "context/app_context.h"
#include "context/csp.h"
#include "desktop/main_thread.h"
#include "hubdata/settings.h"
#include "platform/dbus.h"
#include "platform/dialogs.h"
#include "shell/page_gate.h"

namespace hub::desktop {

using platform::App;
using platform::claim_single_instance;
using platform::DbusNotifier;
using platform::Dialogs;
using platform::EventSink;
using platform::instance_dir;
using platform::InstanceListener;
using platform::Position;
using platform::RgbaImage;
using platform::SecondStart;
using platform::Size;
using platform::StatusNotifierTray;
using platform::TrayIcon;
using platform::TrayIconSpec;
using platform::Window;
using platform::WindowEvent;
using platform::WorkArea;
using shell::AppBuilder;

namespace {

std::string origin_of(const char* uri) {
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string origin = std::string(g_uri_get_scheme(parsed)) + "://";
  if (const char* host = g_uri_get_host(parsed)) origin += host;
  if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
  g_uri_unref(parsed);
  return origin;
}

GdkPixbuf* pixbuf_from(const RgbaImage& img) {
  if (!img.width || !img.height || img.rgba.size() != std::size_t{img.width} * img.height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(img.rgba.data(), img.rgba.size());
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(img.width),
                                           static_cast<int>(img.height), static_cast<int>(img.width * 4));
  g_bytes_unref(bytes);
  return p;
}

std::optional<RgbaImage> decode_png(std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  bool ok =
      gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* p = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<RgbaImage> out;
  if (p) {
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(p, FALSE, 0, 0, 0);
    const int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guint8* px = gdk_pixbuf_read_pixels(rgba);
    RgbaImage img{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
    img.rgba.reserve(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) img.rgba.insert(img.rgba.end(), px + y * stride, px + y * stride + w * 4);
    g_object_unref(rgba);
    out = std::move(img);
  }
  g_object_unref(loader);
  return out;
}

std::optional<WorkArea> work_area_of(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  if (r.width <= 0 || r.height <= 0) return std::nullopt;
  return WorkArea{r.x * scale, r.y * scale, static_cast<std::uint32_t>(r.width * scale),
                  static_cast<std::uint32_t>(r.height * scale)};
}

// ---- window "main" -----------------------------------------------------------------------------

class MainWindow final : public Window, public shell::PageWindow {
 public:
  MainWindow(const context::WindowSettings& settings, WebKitWebView* view, EventSink& events)
      : m_settings(settings), m_view(view), m_events(events), m_want_visible(settings.visible) {
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(m_window);
    gtk_window_set_title(m_window, settings.title.c_str());
    gtk_window_set_default_size(m_window, settings.width, settings.height);
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(m_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(m_window, settings.resizable);
    if (!settings.decorations) {
      // Without a compositor GTK draws a solid frame for the resize edges; the window would then be
      // larger than asked and framed. Only the compositor's transparent margin keeps the edges.
      static GtkCssProvider* css = [] {
        GtkCssProvider* p = gtk_css_provider_new();
        gtk_css_provider_load_from_data(
            p, "window.solid-csd decoration { margin: 0; padding: 0; border: none; box-shadow: none; }", -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(p),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return p;
      }();
      (void)css;
      // An empty title bar widget keeps client-side decorations (resize edges and the shadow)
      // while no system title bar is drawn; the page draws its own.
      GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_widget_set_size_request(bar, -1, 0);
      gtk_window_set_titlebar(m_window, bar);
    }
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    gtk_widget_show(GTK_WIDGET(m_view));
    g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       return static_cast<MainWindow*>(self)->close_requested();
                     }),
                     this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<MainWindow*>(self)->maybe_report_resize();
                       return FALSE;
                     }),
                     this);
    g_signal_connect(m_window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState*, gpointer self) -> gboolean {
                       static_cast<MainWindow*>(self)->report_resize();
                       return FALSE;
                     }),
                     this);
    // Realized now, so that the setup step can ask for the monitor before the first show.
    gtk_widget_realize(GTK_WIDGET(m_window));
  }
  ~MainWindow() override {
    if (m_window) {
      gtk_widget_destroy(GTK_WIDGET(m_window));
      g_object_unref(m_window);
    }
  }

  // The setup step has decided: the window appears now unless it was hidden.
  void first_show() {
    m_ready = true;
    if (m_want_visible) present();
  }

  GtkWindow* gtk_window() const { return m_window; }

  // Window (any thread)
  Status show() override {
    return on_main([&]() -> Status {
      m_want_visible = true;
      if (m_ready) gtk_widget_show(GTK_WIDGET(m_window));
      return {};
    });
  }
  Status hide() override {
    return on_main([&]() -> Status {
      m_want_visible = false;
      if (m_ready) gtk_widget_hide(GTK_WIDGET(m_window));
      return {};
    });
  }
  Status unminimize() override {
    return on_main([&]() -> Status {
      gtk_window_deiconify(m_window);
      return {};
    });
  }
  Status set_focus() override {
    return on_main([&]() -> Status {
      if (!m_ready || !gtk_widget_get_visible(GTK_WIDGET(m_window))) return fail("The window is not shown.");
      present();
      return {};
    });
  }
  Result<bool> is_visible() override {
    return on_main(
        [&]() -> Result<bool> { return m_ready ? gtk_widget_get_visible(GTK_WIDGET(m_window)) : m_want_visible; });
  }
  Result<Size> outer_size() override {
    return on_main([&]() -> Result<Size> {
      int w = 0, h = 0;
      gtk_window_get_size(m_window, &w, &h);
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
      if (w <= 0 || h <= 0) return fail("The window has no size yet.");
      return Size{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
    });
  }
  Status set_size(Size size) override {
    return on_main([&]() -> Status {
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
      gtk_window_resize(m_window, std::max(1, static_cast<int>(size.width) / scale),
                        std::max(1, static_cast<int>(size.height) / scale));
      return {};
    });
  }
  Status set_position(Position p) override {
    return on_main([&]() -> Status {
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
      gtk_window_move(m_window, p.x / scale, p.y / scale);
      return {};
    });
  }
  std::optional<WorkArea> current_monitor() override {
    return on_main([&]() -> std::optional<WorkArea> {
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(m_window));
      if (!gw) return std::nullopt;
      return work_area_of(gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw));
    });
  }
  std::optional<WorkArea> primary_monitor() override {
    return on_main([&]() -> std::optional<WorkArea> {
      return work_area_of(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(m_window))));
    });
  }
  Status on_event(std::function<void(WindowEvent&)> handler) override {
    return on_main([&]() -> Status {
      m_handler = std::move(handler);
      return {};
    });
  }
  Status set_icons(const RgbaImage& big, const RgbaImage& small) override {
    return on_main([&]() -> Status {
      GList* list = nullptr;
      for (const RgbaImage* img : {&big, &small})
        if (GdkPixbuf* p = pixbuf_from(*img)) list = g_list_append(list, p);
      if (!list) return fail("No icon image.");
      gtk_window_set_icon_list(m_window, list);
      g_list_free_full(list, g_object_unref);
      return {};
    });
  }

  // PageWindow (main thread: page calls arrive there)
  void minimize() override { gtk_window_iconify(m_window); }
  void toggle_maximize() override {
    if (gtk_window_is_maximized(m_window))
      gtk_window_unmaximize(m_window);
    else
      gtk_window_maximize(m_window);
  }
  void request_close() override { gtk_window_close(m_window); }
  void start_dragging() override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(m_window, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
  }
  State state() override {
    State s;
    GtkWidget* w = GTK_WIDGET(m_window);
    GdkWindow* gw = gtk_widget_get_window(w);
    const GdkWindowState ws = gw ? gdk_window_get_state(gw) : GdkWindowState{};
    s.maximized = gtk_window_is_maximized(m_window);
    s.minimized = (ws & GDK_WINDOW_STATE_ICONIFIED) != 0;
    s.fullscreen = (ws & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    s.visible = gtk_widget_get_visible(w);
    s.focused = gtk_window_is_active(m_window);
    s.decorated = m_settings.decorations;
    s.resizable = gtk_window_get_resizable(m_window);
    gtk_window_get_size(m_window, &s.outer_width, &s.outer_height);
    s.inner_width = gtk_widget_get_allocated_width(GTK_WIDGET(m_view));
    s.inner_height = gtk_widget_get_allocated_height(GTK_WIDGET(m_view));
    s.scale_factor = gtk_widget_get_scale_factor(w);
    s.title = gtk_window_get_title(m_window) ? gtk_window_get_title(m_window) : "";
    return s;
  }

 private:
  void present() {
    gtk_widget_show(GTK_WIDGET(m_window));
    gtk_window_present_with_time(m_window, gtk_get_current_event_time());
  }

  gboolean close_requested() {
    WindowEvent e{WindowEvent::Kind::close_requested};
    if (m_handler) {
      try {
        m_handler(e);
      } catch (...) {
      }
    }
    return e.prevent_close;
  }

  void maybe_report_resize() {
    int w = 0, h = 0;
    gtk_window_get_size(m_window, &w, &h);
    if (w == m_last_w && h == m_last_h) return;
    report_resize();
  }
  void report_resize() {
    gtk_window_get_size(m_window, &m_last_w, &m_last_h);
    json::Value size = json::Value::object();
    size["width"] = m_last_w;
    size["height"] = m_last_h;
    m_events.emit(std::string(context::kWindowResizedEvent), size);
  }

  const context::WindowSettings m_settings;
  GtkWindow* m_window = nullptr;
  WebKitWebView* m_view;
  EventSink& m_events;
  std::function<void(WindowEvent&)> m_handler;
  bool m_want_visible;
  bool m_ready = false;
  int m_last_w = -1, m_last_h = -1;
};

// ---- dialogs -----------------------------------------------------------------------------------

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(std::function<GtkWindow*()> parent) : m_parent(std::move(parent)) {}

  std::optional<std::filesystem::path> open_file(const std::string& title, const std::vector<Filter>& filters,
                                                 const std::optional<std::filesystem::path>& start) override {
    return show(GTK_FILE_CHOOSER_ACTION_OPEN, title, filters, start);
  }
  std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                   const std::optional<std::filesystem::path>& start) override {
    return show(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, {}, start);
  }
  void set_ready() { m_ready = true; }

 private:
  using Answer = std::optional<std::filesystem::path>;

  Answer show(GtkFileChooserAction action, const std::string& title, const std::vector<Filter>& filters,
              const std::optional<std::filesystem::path>& start) {
    if (!m_ready) return std::nullopt;
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    post_to_main([this, action, title, filters, start, promise] {
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), m_parent(), action, nullptr, nullptr);
      for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
      }
      std::error_code ec;
      if (start && std::filesystem::is_directory(*start, ec))
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
      auto* held = new std::shared_ptr<std::promise<Answer>>(promise);
      g_object_set_data_full(G_OBJECT(chooser), "hub-answer", held, [](gpointer p) {
        auto* h = static_cast<std::shared_ptr<std::promise<Answer>>*>(p);
        try {
          (*h)->set_value(std::nullopt);  // closed without an answer
        } catch (const std::future_error&) {
        }
        delete h;
      });
      g_signal_connect(
          chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer) {
            auto* h = static_cast<std::shared_ptr<std::promise<Answer>>*>(g_object_get_data(G_OBJECT(d), "hub-answer"));
            Answer a;
            if (response == GTK_RESPONSE_ACCEPT) {
              if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                a = std::filesystem::path(name);
                g_free(name);
              }
            }
            try {
              (*h)->set_value(a);
            } catch (const std::future_error&) {
            }
            g_object_unref(d);
          }),
          nullptr);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
    return answer.get();
  }

  std::function<GtkWindow*()> m_parent;
  std::atomic<bool> m_ready{false};
};

// ---- the application ---------------------------------------------------------------------------

class GtkShell final : public App, public AppBuilder {
 public:
  explicit GtkShell(std::vector<std::string> args)
      : m_args(std::move(args)), m_dialogs([this] { return m_main ? m_main->gtk_window() : nullptr; }) {
    mark_main_thread();
  }

  // AppBuilder
  void add_single_instance(SecondStartHandler on_second) override {
    m_plugins.push_back(Plugin::single_instance);
    m_on_second = std::move(on_second);
  }
  void add_opener() override { m_plugins.push_back(Plugin::opener); }
  void add_notifications() override { m_plugins.push_back(Plugin::notifications); }
  void set_setup(SetupStep setup) override { m_setup = std::move(setup); }
  void set_command_handler(command::Services& services) override { m_services = &services; }
  App& app() override { return *this; }
  Dialogs& dialogs() override { return m_dialogs; }

  Result<Built> build(context::AppContext ctx) override {
    m_context.emplace(std::move(ctx));
    for (Plugin p : m_plugins) {
      switch (p) {
        case Plugin::single_instance: {
          auto claimed = claim_instance();
          if (!claimed) return std::unexpected(claimed.error());
          if (!*claimed) return Built::handed_over;
          break;
        }
        case Plugin::opener:
          break;  // the opener needs no set-up: every open is one call to GIO
        case Plugin::notifications:
          m_notifier = std::make_unique<DbusNotifier>();
          break;
      }
    }
    if (!gtk_init_check(nullptr, nullptr))
      return fail(std::string("no display could be opened (DISPLAY is ") +
                  (g_getenv("DISPLAY") ? std::string("\"") + g_getenv("DISPLAY") + "\"" : "not set") +
                  "). Start Skarnel Hub on a desktop, or under a virtual display with xvfb-run.");
    HUB_TRY_VOID(make_main_window());
    m_dialogs.set_ready();
    if (m_setup) HUB_TRY_VOID(m_setup(*this));
    m_main->first_show();
    return Built::running;
  }

  int run() override {
    m_loop = g_main_loop_new(nullptr, FALSE);
    if (!m_exit_requested) g_main_loop_run(m_loop);
    // Ending the web view first lets WebKit end its own processes.
    m_main.reset();
    return m_exit_code.load();
  }

  // App
  Window* window(std::string_view label) override {
    return m_main && m_context && label == m_context->windows.front().label ? m_main.get() : nullptr;
  }
  std::optional<RgbaImage> default_window_icon() override {
    if (!m_context) return std::nullopt;
    const auto& icon = m_context->default_window_icon;
    if (icon.width <= 0 || icon.height <= 0 || icon.pixels.empty()) return std::nullopt;
    return RgbaImage{static_cast<std::uint32_t>(icon.width),
                     static_cast<std::uint32_t>(icon.height),
                     {icon.pixels.begin(), icon.pixels.end()}};
  }
  std::optional<RgbaImage> program_icon(std::uint32_t size) override {
    if (!m_context || m_context->icons.empty()) return std::nullopt;
    const context::IconImage* pick = &m_context->icons.back();
    for (const auto& icon : m_context->icons)
      if (static_cast<std::uint32_t>(icon.size) >= size) {
        pick = &icon;
        break;
      }
    return decode_png(pick->png);
  }
  Status add_tray_icon(TrayIconSpec spec) override {
    return on_main([&]() -> Status {
      std::lock_guard lock(m_tray_mutex);
      m_tray_id = spec.id;
      m_tray = StatusNotifierTray::create(std::move(spec));
      if (!m_tray) return fail("The tray icon could not be made.");
      return {};
    });
  }
  TrayIcon* tray_by_id(std::string_view id) override {
    std::lock_guard lock(m_tray_mutex);
    return m_tray && id == m_tray_id ? m_tray.get() : nullptr;
  }
  void exit(int code) override {
    bool expected = false;
    if (!m_exit_requested.compare_exchange_strong(expected, true)) return;
    m_exit_code = code;
    post_to_main([this] {
      if (m_loop) g_main_loop_quit(m_loop);
    });
  }
  void emit(const std::string& event, const json::Value& payload) override {
    {
      std::lock_guard lock(m_events_mutex);
      m_events.emplace_back(event, payload);
      if (m_drain_posted) return;
      m_drain_posted = true;
    }
    post_to_main([this] { drain_events(); });
  }
  Status notify(const std::string& title, const std::string& body) override {
    if (!m_notifier) return fail("Desktop notifications are not set up.");
    return m_notifier->notify(title, body);
  }

 private:
  enum class Plugin { single_instance, opener, notifications };

  // True when this copy runs on; false when the start was handed over.
  Result<bool> claim_instance() {
    auto dir = instance_dir();
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    SecondStart mine{m_args, ec ? std::string() : cwd.string()};
    auto claim = claim_single_instance({.dir = *dir, .identifier = m_context->identity.identifier}, mine,
                                       [this](SecondStart start) {
                                         post_to_main([this, start = std::move(start)] {
                                           if (m_on_second) m_on_second(*this, start);
                                         });
                                       });
    if (!claim) return std::unexpected(claim.error());
    if (!claim->listener) return false;
    m_instance = std::move(claim->listener);
    return true;
  }

  Status make_main_window() {
    if (m_context->windows.empty()) return fail("The application has no window.");
    const context::WindowSettings& settings = m_context->windows.front();

    WebKitWebsiteDataManager* data = nullptr;
    if (auto dir = hubdata::hub_data_dir()) {
      const auto base = *dir / "WebView";
      data = webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(), "base-cache-directory",
                                             (base / "cache").c_str(), nullptr);
    } else {
      data = webkit_website_data_manager_new_ephemeral();
    }
    m_web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    const std::string scheme(context::kPageScheme);
    webkit_web_context_register_uri_scheme(
        m_web, scheme.c_str(),
        +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve(request); }, this,
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    g_signal_connect(m_web, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer) { webkit_download_cancel(d); }),
                     nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (std::string_view source : m_context->page_scripts) {
      const std::string script(source);
      WebKitUserScript* user_script =
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
      webkit_user_script_unref(user_script);
    }
    const std::string handler(context::kScriptMessageHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                       static_cast<GtkShell*>(self)->page_message(value, reply);
                       return TRUE;
                     }),
                     this);

    m_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web, "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* ws = webkit_web_view_get_settings(m_view);
    webkit_settings_set_enable_developer_extras(ws, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(ws, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(ws, FALSE);
    // The page's console lines go to standard output when asked for (tests read them there).
    const char* console = std::getenv("SKARNEL_HUB_PAGE_CONSOLE");
    webkit_settings_set_enable_write_console_messages_to_stdout(ws, console && std::string_view(console) == "1");
    g_signal_connect(
        m_view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                       gpointer self) -> gboolean { return static_cast<GtkShell*>(self)->decide_policy(d, type); }),
        this);
    // No new windows: the page opens addresses through the program's commands.
    g_signal_connect(
        m_view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }), nullptr);
    // Files dropped onto the window are refused; the page takes no drops.
    gtk_drag_dest_unset(GTK_WIDGET(m_view));

    m_main = std::make_unique<MainWindow>(settings, m_view, *this);
    webkit_web_view_load_uri(m_view, settings.url.c_str());
    return {};
  }

  gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitURIRequest* req =
            webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
        if (origin_of(webkit_uri_request_get_uri(req)) == context::kPageOrigin) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(resp)) return FALSE;
        webkit_policy_decision_ignore(decision);  // would be a download
        return TRUE;
      }
      default:
        return FALSE;
    }
  }

  void serve(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto page = context::serve_page_request(m_context->assets, path ? path : "/");
    if (!page) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    auto* body = new std::string(std::move(page->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    g_bytes_unref(bytes);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
    if (page->is_html) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      const auto& table = m_context->assets;
      const std::string policy =
          context::policy_for_html(m_context->content_security_policy, table.shell_script_hashes(),
                                   table.inline_hashes(page->key), context::fresh_nonce());
      soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
      webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // One page call: through the page's permissions to the program or the shell; answered once.
  void page_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* js = jsc_value_get_context(value);
    auto answer = [reply = webkit_script_message_reply_ref(reply),
                   js = JSC_CONTEXT(g_object_ref(js))](const std::string& text) {
      JSCValue* v = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    gchar* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    const std::string text = raw ? raw : "";
    g_free(raw);
    auto message = context::parse_page_message(text);
    if (!message) {
      answer(context::reply_json(fail(message.error())));
      return;
    }
    if (!m_services) {
      answer(context::reply_json(fail("Command " + message->cmd + " not found")));
      return;
    }
    const std::string origin = origin_of(webkit_web_view_get_uri(m_view));
    // The label of the window whose page sent the call: the view belongs to window "main".
    const shell::PageCall call{m_context->windows.front().label, origin, message->cmd, message->args};
    auto shared_answer = std::make_shared<decltype(answer)>(std::move(answer));
    shell::answer_page_call(m_context->permissions, context::kPageOrigin, call, *m_main, *m_services,
                            [shared_answer](command::Answer a) {
                              std::string text = context::reply_json(a);
                              run_or_post_to_main([shared_answer, text = std::move(text)] { (*shared_answer)(text); });
                            });
  }

  void drain_events() {
    std::deque<std::pair<std::string, json::Value>> batch;
    {
      std::lock_guard lock(m_events_mutex);
      batch.swap(m_events);
      m_drain_posted = false;
    }
    if (!m_view) return;
    for (const auto& [name, payload] : batch) {
      const std::string script = context::event_delivery_script(name, payload);
      webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  }

  std::vector<std::string> m_args;
  std::vector<Plugin> m_plugins;
  SecondStartHandler m_on_second;
  SetupStep m_setup;
  command::Services* m_services = nullptr;
  std::optional<context::AppContext> m_context;
  std::unique_ptr<InstanceListener> m_instance;
  std::unique_ptr<DbusNotifier> m_notifier;
  GtkDialogs m_dialogs;

  WebKitWebContext* m_web = nullptr;
  WebKitWebView* m_view = nullptr;
  std::unique_ptr<MainWindow> m_main;

  std::mutex m_tray_mutex;
  std::string m_tray_id;
  std::unique_ptr<StatusNotifierTray> m_tray;

  std::mutex m_events_mutex;
  std::deque<std::pair<std::string, json::Value>> m_events;
  bool m_drain_posted = false;

  GMainLoop* m_loop = nullptr;
  std::atomic<bool> m_exit_requested{false};
  std::atomic<int> m_exit_code{0};
};

}  // namespace

std::unique_ptr<AppBuilder> make_app_builder(const std::vector<std::string>& args) {
  return std::make_unique<GtkShell>(args);
}

}  // namespace hub::desktop
