/*
 * Holds the GTK desktop shell, one object that is both the builder the program configures and the
 * application it then runs. The add_ and set_ calls only record choices; build() claims the single
 * instance, opens the display, makes the page and the window, runs the setup step and shows the
 * window, in the order those parts depend on each other. run() then drives the GLib loop until
 * exit() is called. Work from other threads reaches the page and the loop through post_to_main,
 * while the tray and the waiting events sit behind locks of their own.
 */
#include "desktop/gtk_shell.h"

#include <gtk/gtk.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <utility>

#include "common/locked.h"
#include "context/app_context.h"
#include "context/page_bridge.h"
#include "desktop/dialogs.h"
#include "desktop/gobject.h"
#include "desktop/images.h"
#include "desktop/main_thread.h"
#include "desktop/main_window.h"
#include "desktop/web_view.h"
#include "platform/dbus.h"
#include "platform/dialogs.h"
#include "platform/graphics.h"
#include "shell/page_gate.h"

namespace hub::desktop {

using platform::App;
using platform::claim_single_instance;
using platform::DbusNotifier;
using platform::Dialogs;
using platform::instance_dir;
using platform::InstanceListener;
using platform::SecondStart;
using platform::StatusNotifierTray;
using platform::TrayIcon;
using platform::TrayIconSpec;
using platform::Window;
using shell::AppBuilder;

namespace {

// ---- the application ---------------------------------------------------------------------------

class GtkShell final : public App, public AppBuilder {
 public:
  // The window does not exist yet, so the dialogs get a function that looks it up at each use. It
  // gives null before build() has made the window and after run() has dropped it.
  explicit GtkShell(std::vector<std::string> args)
      : m_args(std::move(args)), m_dialogs(make_dialogs([this] { return m_main ? m_main->gtk_window() : nullptr; })) {
    // The constructing thread becomes the one that on_main and on_main_thread compare against, so
    // build() and run() belong on this same thread.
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
  // Only the address is kept: the services must live as long as page calls can arrive.
  void set_command_handler(command::Services& services) override { m_services = &services; }
  App& app() override { return *this; }
  Dialogs& dialogs() override { return *m_dialogs; }

  // The context is stored first because claim_instance reads the identifier from it. Plugins are
  // set up in the order they were added and before GTK starts, so a start that is handed over to a
  // running copy returns without needing a display.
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
    // Unlike gtk_init, the _check form returns false instead of ending the process, which lets the
    // failure be reported as a result.
    if (!gtk_init_check(nullptr, nullptr))
      return fail(std::string("no display could be opened (DISPLAY is ") +
                  (g_getenv("DISPLAY") ? std::string("\"") + g_getenv("DISPLAY") + "\"" : "not set") +
                  "). Start Skarnel Hub on a desktop, or under a virtual display with xvfb-run.");
    HUB_TRY_VOID(make_main_window());
    m_dialogs->set_ready();
    // The setup step runs while the window exists but is not shown, so it can move, size or hide
    // the window without the user seeing it jump.
    if (m_setup) HUB_TRY_VOID(m_setup(*this));
    m_main->first_show();
    return Built::running;
  }

  // The page's view, for a test build's probe (run_in_page_for_testing).
  WebKitWebView* page_view() const { return m_page ? m_page->widget() : nullptr; }

  int run() override {
    m_loop = g_main_loop_new(nullptr, FALSE);
    // An exit() during build() has already set the flag, and the loop is then never entered. One
    // that comes after this check has posted its quit to the main context, so the loop picks it up
    // once it runs.
    if (!m_exit_requested) g_main_loop_run(m_loop);
    // Ending the web view first lets WebKit end its own processes.
    m_main.reset();
    m_page.reset();
    g_main_loop_unref(std::exchange(m_loop, nullptr));
    return m_exit_code.load();
  }

  // App
  Window* window(std::string_view label) override {
    // Only the first window of the settings is ever made, so any other label gives null.
    // make_main_window refuses an empty list, so front() is valid whenever m_main is set.
    return m_main && m_context && label == m_context->windows.front().label ? m_main.get() : nullptr;
  }
  std::optional<RgbaImage> default_window_icon() override {
    if (!m_context) return std::nullopt;
    if (!m_context->default_window_icon.valid()) return std::nullopt;
    return m_context->default_window_icon;
  }
  // Takes the first icon in list order that is at least the asked size, else the last one. With
  // icons of 16, 32 and 64, asking for 24 gives 32 and asking for 128 gives 64. The PNG is decoded
  // anew at each call.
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
      // Made before the lock is taken: registering it can wait seconds on the session bus, and
      // tray_by_id must not wait that long.
      std::string id = spec.id;
      auto tray = StatusNotifierTray::create(std::move(spec));
      if (!tray) return fail("The tray icon could not be made.");
      // The one it replaces goes after the lock is let go.
      std::unique_ptr<StatusNotifierTray> previous = m_tray.with([&](Tray& t) {
        // The id and the icon change under one lock, so tray_by_id cannot match the new id to the
        // old icon.
        t.id = std::move(id);
        return std::exchange(t.icon, std::move(tray));
      });
      return {};
    });
  }
  // The icon stays owned by m_tray: the pointer is good only until add_tray_icon puts another in
  // its place.
  TrayIcon* tray_by_id(std::string_view id) override {
    return m_tray.with([&](const Tray& t) -> TrayIcon* { return t.icon && id == t.id ? t.icon.get() : nullptr; });
  }
  void exit(int code) override {
    bool expected = false;
    // The first call wins: after exit(3), a later exit(0) changes nothing and run() returns 3.
    if (!m_exit_requested.compare_exchange_strong(expected, true)) return;
    m_exit_code = code;
    // The quit is posted, not called here, because m_loop belongs to the main thread and is null
    // outside run().
    post_to_main([this] {
      if (m_loop) g_main_loop_quit(m_loop);
    });
  }
  // Any thread may call this. Only the event that finds no drain pending posts one: three events
  // sent before the main thread gets to them cost one post and are delivered together, in order.
  void emit(const std::string& event, const json::Value& payload) override {
    const bool post = m_events.with([&](PendingEvents& e) {
      e.queue.emplace_back(event, payload);
      return !std::exchange(e.drain_posted, true);
    });
    if (post) post_to_main([this] { drain_events(); });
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
    // A working folder that cannot be read is passed on as an empty string and does not stop the
    // start.
    SecondStart mine{m_args, ec ? std::string() : cwd.string()};
    auto claim = claim_single_instance({.dir = *dir, .identifier = m_context->identity.identifier}, mine,
                                       [this](SecondStart start) {
                                         // The listener's call is moved to the main thread, where
                                         // the handler may touch the window. A second start that
                                         // comes before the loop runs waits in the main context
                                         // until then.
                                         post_to_main([this, start = std::move(start)] {
                                           if (m_on_second) guarded([&] { m_on_second(*this, start); });
                                         });
                                       });
    if (!claim) return std::unexpected(claim.error());
    // A claim without a listener means another copy holds the instance and has been given this
    // start.
    if (!claim->listener) return false;
    m_instance = std::move(claim->listener);
    return true;
  }

  Status make_main_window() {
    if (m_context->windows.empty()) return fail("The application has no window.");
    const context::WindowSettings& settings = m_context->windows.front();
    // The page comes before the window because the window takes its widget.
    m_page = std::make_unique<PageView>(*m_context, [this](const std::string& text, const std::string& origin,
                                                           std::function<void(const std::string&)> reply) {
      page_message(text, origin, std::move(reply));
    });
    m_main = MainWindow::create(settings, m_page->widget(), *this);
    // Loading comes last: page_message uses m_main, so the window must exist before the page can
    // send a call.
    m_page->load(settings.url);
    return {};
  }

  // One page call: through the page's permissions to the program or the shell; answered once.
  void page_message(const std::string& text, const std::string& origin,
                    std::function<void(const std::string&)> reply) noexcept {
    // The function is noexcept, so whatever is thrown below is turned into an error reply here;
    // otherwise it would end the process.
    try {
      auto message = context::parse_page_message(text);
      if (!message) return reply(context::reply_json(fail(message.error())));
      if (!m_services) return reply(context::reply_json(fail("Command " + message->cmd + " not found")));
      // The label of the window whose page sent the call: the view belongs to window "main".
      shell::PageCall call{m_context->windows.front().label, origin, message->cmd, std::move(message->args)};
      // The lambda copies reply and does not move it, so the catch below can still answer if this
      // call throws.
      shell::answer_page_call(m_context->permissions, context::kPageOrigin, std::move(call), *m_main, *m_services,
                              [reply](command::Answer a) { reply(context::reply_json(a)); });
    } catch (...) {
      guarded([&] { reply(context::reply_json(fail("The call failed unexpectedly."))); });
    }
  }

  void drain_events() {
    auto batch = m_events.with([](PendingEvents& e) {
      // The flag is cleared under the same lock that takes the queue: an event added right after
      // this finds it false and posts a drain of its own, so none is left lying. Delivery follows
      // outside the lock, so senders do not wait for the page.
      e.drain_posted = false;
      return std::exchange(e.queue, {});
    });
    // Events that are drained when there is no page are dropped.
    if (!m_page) return;
    for (const auto& [name, payload] : batch) m_page->deliver(name, payload);
  }

  std::vector<std::string> m_args;
  std::vector<Plugin> m_plugins;
  SecondStartHandler m_on_second;
  SetupStep m_setup;
  command::Services* m_services = nullptr;
  // Declared before m_page, which needs the context for its whole life; members are destroyed in
  // reverse order.
  std::optional<context::AppContext> m_context;
  std::unique_ptr<InstanceListener> m_instance;
  std::unique_ptr<DbusNotifier> m_notifier;
  std::unique_ptr<ShellDialogs> m_dialogs;

  std::unique_ptr<PageView> m_page;
  // Declared after m_page so that it is destroyed first, as the window holds a plain pointer to
  // the page's view.
  std::unique_ptr<MainWindow> m_main;

  struct Tray {
    std::string id;
    std::unique_ptr<StatusNotifierTray> icon;
  };
  Locked<Tray> m_tray;

  // Events for the page, in the order sent, until the main thread delivers them.
  struct PendingEvents {
    std::deque<std::pair<std::string, json::Value>> queue;
    bool drain_posted = false;
  };
  Locked<PendingEvents> m_events;

  GMainLoop* m_loop = nullptr;
  std::atomic<bool> m_exit_requested{false};
  std::atomic<int> m_exit_code{0};
};

}  // namespace

std::unique_ptr<AppBuilder> make_app_builder(const std::vector<std::string>& args) {
  // Without a GPU, Mesa runs WebKit's GPU drawing through shaders that LLVM compiles on the CPU:
  // the first paint then takes far longer and the web process holds far more memory than when
  // Skia draws on the CPU itself, and the page looks the same. The web processes inherit this, so it
  // is set here, before any thread runs; a choice made in the environment is kept.
  if (!platform::has_gpu_renderer()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  return std::make_unique<GtkShell>(args);
}

void run_in_page_for_testing(AppBuilder& builder, const std::string& body,
                             std::function<void(const std::string&)> done) {
  auto* shell = dynamic_cast<GtkShell*>(&builder);
  WebKitWebView* view = shell ? shell->page_view() : nullptr;
  if (!view) return done(R"({"error":"no page"})");
  // The call finishes after this function has returned, so the callback is moved to the heap and
  // travels as the user data; the finish function below takes it back and frees it.
  auto* pending = new std::function<void(const std::string&)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(const std::string&)>> reply(
            static_cast<std::function<void(const std::string&)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::string text;
        if (!value) {
          // The message belongs to the error, so it is copied into the text before the error is
          // freed below.
          text = json::dump(json::Value{{"error", error ? error->message : "failed"}});
        } else {
          gchar* raw = jsc_value_to_json(value, 0);
          // A result with no JSON form, such as undefined, gives a null pointer, which is answered
          // as the JSON text null.
          text = raw ? raw : "null";
          g_free(raw);
          g_object_unref(value);
        }
        if (error) g_error_free(error);
        guarded([&] { (*reply)(text); });
      },
      pending);
}

}  // namespace hub::desktop
