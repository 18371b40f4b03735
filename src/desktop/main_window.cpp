/*
 * Wraps one GTK top-level window around the web view and serves two callers. The program's calls
 * may come from any thread and hop to the main thread through on_main, while the page's calls
 * already arrive there and use GTK directly. Program-side sizes and positions are device pixels,
 * converted with the window's scale factor, whereas the page's state and resize events carry GTK's
 * own units. Until first_show() runs, show() and hide() only record a wish, so the setup step can
 * decide whether the window appears at all.
 */
#include "desktop/main_window.h"

#include <algorithm>
#include <vector>

#include "desktop/gobject.h"
#include "desktop/images.h"
#include "desktop/main_thread.h"

namespace hub::desktop {

using platform::EventSink;
using platform::Position;
using platform::Size;
using platform::WindowEvent;
using platform::WorkArea;

namespace {

// GDK gives the area in its own units, and the result is in device pixels: at scale 2, an area of
// 1280 by 700 at (0, 20) becomes 2560 by 1400 at (0, 40). A null monitor gives none, so callers
// pass on what GDK returned unchecked.
std::optional<WorkArea> work_area_of(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // Checked before the casts below, where a negative size would turn into a huge unsigned one.
  if (r.width <= 0 || r.height <= 0) return std::nullopt;
  return WorkArea{r.x * scale, r.y * scale, static_cast<std::uint32_t>(r.width * scale),
                  static_cast<std::uint32_t>(r.height * scale)};
}

class GtkMainWindow final : public MainWindow {
 public:
  GtkMainWindow(const context::WindowSettings& settings, WebKitWebView* view, EventSink& events)
      : m_settings(settings), m_view(view), m_events(events), m_want_visible(settings.visible) {
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // GTK holds its own reference to a top-level window and drops it when the window is destroyed.
    // This extra one keeps m_window a valid pointer until the destructor, even after a close that
    // was not prevented.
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
        // The static initialiser runs this once per process, since the provider applies to the
        // whole screen and not to one window.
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
      // Must come before the window is realized at the end of this constructor; GTK expects the
      // title bar widget to be set by then.
      gtk_window_set_titlebar(m_window, bar);
    }
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    // Showing a window does not show its children, so the view is made visible on its own; it
    // appears once the window does.
    gtk_widget_show(GTK_WIDGET(m_view));
    // Returning TRUE keeps the window open; FALSE lets GTK go on and destroy it, which is also the
    // fallback given to guarded.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       return guarded([&] { return static_cast<GtkMainWindow*>(self)->close_requested(); }, FALSE);
                     }),
                     this);
    // This signal comes for moves as well as size changes, so the size is compared before anything
    // is reported. FALSE lets GTK do its own handling.
    g_signal_connect(m_window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       guarded([&] { static_cast<GtkMainWindow*>(self)->maybe_report_resize(); });
                       return FALSE;
                     }),
                     this);
    // Reported even when the size is unchanged, so that the page also hears of a change of state
    // such as minimizing.
    g_signal_connect(m_window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState*, gpointer self) -> gboolean {
                       guarded([&] { static_cast<GtkMainWindow*>(self)->report_resize(); });
                       return FALSE;
                     }),
                     this);
    // Realized now, so that the setup step can ask for the monitor before the first show.
    gtk_widget_realize(GTK_WIDGET(m_window));
  }
  ~GtkMainWindow() override {
    if (m_window) {
      // Destroying makes GTK let go of the window; the unref then drops the reference taken in the
      // constructor.
      gtk_widget_destroy(GTK_WIDGET(m_window));
      g_object_unref(m_window);
    }
  }

  // The setup step has decided: the window appears now unless it was hidden.
  void first_show() override {
    // From here on show() and hide() act on the window itself. If the settings ask for a visible
    // window but the setup step called hide(), m_want_visible is false and nothing appears.
    m_ready = true;
    if (m_want_visible) present();
  }

  GtkWindow* gtk_window() const override { return m_window; }

  // Window (any thread)
  void show() override {
    // A caller on another thread blocks until the main thread has run this, so it must not hold a
    // lock that the main thread may be waiting for.
    on_main([&] {
      m_want_visible = true;
      if (m_ready) gtk_widget_show(GTK_WIDGET(m_window));
    });
  }
  void hide() override {
    on_main([&] {
      m_want_visible = false;
      if (m_ready) gtk_widget_hide(GTK_WIDGET(m_window));
    });
  }
  void unminimize() override {
    on_main([&] { gtk_window_deiconify(m_window); });
  }
  void set_focus() override {
    on_main([&] {
      // present() would also show a hidden window, so a window that is hidden or not yet ready is
      // left alone.
      if (m_ready && gtk_widget_get_visible(GTK_WIDGET(m_window))) present();
    });
  }
  Result<bool> is_visible() override {
    // Before the first show the answer is the recorded wish, afterwards what GTK says.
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
  void set_size(Size size) override {
    on_main([&] {
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
      // The reverse of outer_size: at scale 2, a width of 1601 becomes 800. GTK accepts only sizes
      // above zero, and a width of 1 would divide to 0, hence the floor of 1.
      gtk_window_resize(m_window, std::max(1, static_cast<int>(size.width) / scale),
                        std::max(1, static_cast<int>(size.height) / scale));
    });
  }
  void set_position(Position p) override {
    on_main([&] {
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
      gtk_window_move(m_window, p.x / scale, p.y / scale);
    });
  }
  std::optional<WorkArea> current_monitor() override {
    return on_main([&]() -> std::optional<WorkArea> {
      // The GDK window exists from the constructor's realize on, so this works before the first
      // show.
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
  void on_event(std::function<void(WindowEvent&)> handler) override {
    // The handler is set and called on the main thread only, so it needs no lock. A later handler
    // replaces the earlier one.
    on_main([&] { m_handler = std::move(handler); });
  }
  void set_icons(const RgbaImage& big, const RgbaImage& small) override {
    on_main([&] {
      // The list holds bare pointers, so this vector keeps the pixbufs alive until GTK has taken
      // its references.
      std::vector<GObjectPtr<GdkPixbuf>> held;
      GList* list = nullptr;
      for (const RgbaImage* img : {&big, &small})
        if (auto p = pixbuf_from(*img)) {
          list = g_list_append(list, p.get());
          held.push_back(std::move(p));
        }
      // When neither image gives a pixbuf, the icons set before stay.
      if (!list) return;
      gtk_window_set_icon_list(m_window, list);  // takes references of its own
      g_list_free(list);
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
  // Asks for a close as the user would: it leads to delete-event, so the close handler can still
  // prevent it.
  void request_close() override { gtk_window_close(m_window); }
  // Hands the move to the window manager, which follows the pointer from here on. The start point
  // is read from the pointer device, and the drag is taken to be with the primary button.
  void start_dragging() override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(m_window, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
  }
  // Sizes here are in GTK's units with the scale given beside them: a window 800 wide at scale 2
  // has an outer_width of 800 here, while outer_size() gives 1600.
  State state() override {
    State s;
    GtkWidget* w = GTK_WIDGET(m_window);
    GdkWindow* gw = gtk_widget_get_window(w);
    // Without a GDK window no state flag is set, so minimized and fullscreen read as false.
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
        // An exception is swallowed here so that e survives it: a prevent_close set before the
        // throw still counts.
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
    // Remembers the size it reports, so a configure-event that follows with the same size stays
    // silent.
    gtk_window_get_size(m_window, &m_last_w, &m_last_h);
    json::Value size = json::Value::object();
    size["width"] = m_last_w;
    size["height"] = m_last_h;
    m_events.emit(std::string(context::kWindowResizedEvent), size);
  }

  // A copy, so the caller's settings need not outlive the window; the view and the event sink are
  // only referred to and must.
  const context::WindowSettings m_settings;
  GtkWindow* m_window = nullptr;
  WebKitWebView* m_view;
  EventSink& m_events;
  std::function<void(WindowEvent&)> m_handler;
  bool m_want_visible;
  bool m_ready = false;
  // No real size equals -1, so the first configure-event reports unless a state change has already
  // done so.
  int m_last_w = -1, m_last_h = -1;
};

}  // namespace

std::unique_ptr<MainWindow> MainWindow::create(const context::WindowSettings& settings, WebKitWebView* view,
                                               platform::EventSink& events) {
  return std::make_unique<GtkMainWindow>(settings, view, events);
}

}  // namespace hub::desktop
