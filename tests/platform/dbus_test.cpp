#include "platform/dbus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/dbus_session.h"

namespace hub::platform {
namespace {

// Runs a GLib main loop on a thread of its own, as the program's main thread does.
class LoopThread {
 public:
  LoopThread() : m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)) {
    m_thread = std::thread([this] {
      g_main_context_push_thread_default(m_context);
      g_main_loop_run(m_loop);
      g_main_context_pop_thread_default(m_context);
    });
  }
  ~LoopThread() {
    run([this] { g_main_loop_quit(m_loop); });
    m_thread.join();
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
  }
  // Runs f on the loop's thread and waits for it.
  void run(std::function<void()> f) {
    struct Job {
      std::function<void()> f;
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
    } job{std::move(f)};
    g_main_context_invoke(
        m_context,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          j->f();
          std::lock_guard lock(j->m);
          j->done = true;
          j->cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        &job);
    std::unique_lock lock(job.m);
    job.cv.wait(lock, [&] { return job.done; });
  }

 private:
  GMainContext* m_context;
  GMainLoop* m_loop;
  std::thread m_thread;
};

// Plays the tray host: owns the watcher name and records who registers.
class FakeWatcher {
 public:
  explicit FakeWatcher(GDBusConnection* bus) : m_bus(bus) {
    static const char* xml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    </interface></node>)xml";
    m_node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vt = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* inv, gpointer self) {
          const gchar* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          auto* w = static_cast<FakeWatcher*>(self);
          {
            std::lock_guard lock(w->m_mutex);
            w->m_registered.push_back(service);
          }
          w->m_cv.notify_all();
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        nullptr, nullptr, {}};
    m_reg = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", m_node->interfaces[0], &vt, this,
                                              nullptr, nullptr);
    m_own = g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                         nullptr, nullptr, nullptr);
  }
  ~FakeWatcher() {
    g_bus_unown_name(m_own);
    g_dbus_connection_unregister_object(m_bus, m_reg);
    g_dbus_node_info_unref(m_node);
  }
  std::string wait_registered() {
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return !m_registered.empty(); });
    return m_registered.empty() ? "" : m_registered.front();
  }

 private:
  GDBusConnection* m_bus;
  GDBusNodeInfo* m_node;
  guint m_reg = 0, m_own = 0;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_registered;
};

GVariant* call(GDBusConnection* bus, const std::string& name, const char* path, const char* iface, const char* method,
               GVariant* params) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, name.c_str(), path, iface, method, params, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (err) {
    ADD_FAILURE() << method << ": " << err->message;
    g_error_free(err);
  }
  return r;
}

GVariant* property(GDBusConnection* bus, const std::string& name, const char* prop) {
  GVariant* r = call(bus, name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", prop));
  if (!r) return nullptr;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  g_variant_unref(r);
  return v;
}

struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard lock(m);
    seen.push_back(std::move(s));
    cv.notify_all();
  }
  std::vector<std::string> wait(std::size_t n) {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= n; });
    return seen;
  }
};

TEST(StatusNotifierTray, ServesATrayHostOverDBus) {
  test::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  GDBusConnection* host = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);

  Recorder got;
  TrayIconSpec spec;
  spec.id = "main";
  spec.tooltip = "Skarnel Hub";
  spec.icon = {2, 1, {10, 20, 30, 40, 50, 60, 70, 80}};
  spec.menu = {{"open", "Open Skarnel Hub"}, {"check", "Check for updates now"}, {"quit", "Quit"}};
  spec.on_menu = [&](const std::string& id) { got.add("menu " + id); };
  spec.on_icon = [&](const TrayIconEvent& e) {
    got.add(std::string("icon ") + (e.button == MouseButton::left ? "left" : e.button == MouseButton::right ? "right" : "middle") +
            (e.state == ButtonState::up ? " up" : " down"));
  };

  LoopThread loop;
  std::unique_ptr<StatusNotifierTray> tray;
  loop.run([&] { tray = StatusNotifierTray::create(spec); });
  ASSERT_TRUE(tray);
  const std::string item = tray->bus_name();
  EXPECT_EQ(item.rfind("org.kde.StatusNotifierItem-", 0), 0u) << item;

  // A tray host that appears after the item still learns of it.
  {
    std::thread host_loop;
    GMainContext* ctx = g_main_context_new();
    GMainLoop* ml = g_main_loop_new(ctx, FALSE);
    g_main_context_push_thread_default(ctx);
    FakeWatcher watcher(host);
    g_main_context_pop_thread_default(ctx);
    host_loop = std::thread([&] {
      g_main_context_push_thread_default(ctx);
      g_main_loop_run(ml);
      g_main_context_pop_thread_default(ctx);
    });
    EXPECT_EQ(watcher.wait_registered(), item);
    g_main_context_invoke(ctx, [](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, ml);
    host_loop.join();
    g_main_loop_unref(ml);
    g_main_context_unref(ctx);
  }

  GVariant* is_menu = property(host, item, "ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu)) << "a left click activates, it does not open the menu";
  g_variant_unref(is_menu);

  GVariant* pix = property(host, item, "IconPixmap");
  ASSERT_TRUE(pix);
  gchar* pix_text = g_variant_print(pix, FALSE);
  EXPECT_STREQ(pix_text, "[(2, 1, [0x28, 0x0a, 0x14, 0x1e, 0x50, 0x32, 0x3c, 0x46])]") << "ARGB, network order";
  g_free(pix_text);
  g_variant_unref(pix);

  auto tooltip_title = [&] {
    GVariant* tip = property(host, item, "ToolTip");
    const gchar* title = nullptr;
    g_variant_get(tip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
    std::string t = title;
    g_variant_unref(tip);
    return t;
  };
  EXPECT_EQ(tooltip_title(), "Skarnel Hub");
  ASSERT_TRUE(tray->set_tooltip("Skarnel Hub - 2 update(s) available"));
  EXPECT_EQ(tooltip_title(), "Skarnel Hub - 2 update(s) available");

  GVariant* layout = call(host, item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(layout);
  gchar* layout_text = g_variant_print(layout, FALSE);
  const std::string lt = layout_text;
  g_free(layout_text);
  g_variant_unref(layout);
  const auto open = lt.find("'Open Skarnel Hub'"), check = lt.find("'Check for updates now'"), quit = lt.find("'Quit'");
  ASSERT_NE(open, std::string::npos) << lt;
  EXPECT_LT(open, check);
  EXPECT_LT(check, quit);
  EXPECT_EQ(lt.find("separator"), std::string::npos);

  g_variant_unref(call(host, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 5, 5)));
  g_variant_unref(call(host, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 5, 5)));
  g_variant_unref(call(host, item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", 2, "hovered", g_variant_new_int32(0), 0u)));
  g_variant_unref(call(host, item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", 3, "clicked", g_variant_new_int32(0), 0u)));
  g_variant_unref(call(host, item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", 99, "clicked", g_variant_new_int32(0), 0u)));
  EXPECT_EQ(got.wait(3), (std::vector<std::string>{"icon left up", "icon right up", "menu quit"}));

  loop.run([&] { tray.reset(); });
  g_object_unref(host);
}

TEST(StatusNotifierTray, RunsOnWithoutABus) {
  test::EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  auto tray = StatusNotifierTray::create({.id = "main", .tooltip = "Skarnel Hub"});
  ASSERT_TRUE(tray);
  EXPECT_TRUE(tray->set_tooltip("x"));
  DbusNotifier n;
  EXPECT_FALSE(n.notify("t", "b"));
}

}  // namespace
}  // namespace hub::platform
