/*
 * Drives the tray icon and the notifier over a private D-Bus daemon, with the test playing the
 * other side: a tray host that reads properties and sends clicks, and a small notification
 * service. Callbacks land in a Recorder, whose lock carries them to the test thread. Work that
 * belongs to the main loop goes through LoopThread::run, and its results are read straight after,
 * so that call has to finish first. The last test points at a bus that does not exist.
 */
#include "platform/dbus.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/dbus_session.h"
#include "support/tray_host.h"

namespace hub::platform {
namespace {

struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard lock(m);
    seen.push_back(std::move(s));
    cv.notify_all();
  }
  // Waits for at least n entries, but no longer than 10 seconds, then returns a copy of what came.
  // On a timeout the caller's comparison fails on a short list instead of the test hanging.
  std::vector<std::string> wait(std::size_t n) {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= n; });
    return seen;
  }
};

std::string button_name(const TrayIconEvent& e) {
  const char* b = e.button == MouseButton::left ? "left" : e.button == MouseButton::right ? "right" : "middle";
  return std::string("icon ") + b + (e.state == ButtonState::up ? " up" : " down");
}

TEST(StatusNotifierTray, ServesATrayHostOverDBus) {
  test::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";

  Recorder got;
  TrayIconSpec spec;
  spec.id = "main";
  spec.tooltip = "Skarnel Hub";
  // Two pixels in RGBA byte order. The bus wants ARGB, so 10, 20, 30, 40 has to come out below as
  // 0x28, 0x0a, 0x14, 0x1e: the alpha 40 moves to the front.
  spec.icon = {2, 1, {10, 20, 30, 40, 50, 60, 70, 80}};
  spec.menu = {{"open", "Open Skarnel Hub"}, {"check", "Check for updates now"}, {"quit", "Quit"}};
  spec.on_menu = [&](const std::string& id) { got.add("menu " + id); };
  spec.on_icon = [&](const TrayIconEvent& e) { got.add(button_name(e)); };

  test::LoopThread loop;
  std::unique_ptr<StatusNotifierTray> tray;
  loop.run([&] { tray = StatusNotifierTray::create(spec); });
  ASSERT_TRUE(tray);
  const std::string item = tray->bus_name();
  EXPECT_EQ(item.rfind("org.kde.StatusNotifierItem-", 0), 0u) << item;

  // A tray host that appears after the item still learns of it.
  test::TrayHost host;
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host.wait_registered(), item);

  EXPECT_EQ(host.property(item, "ItemIsMenu"), "(<false>,)") << "a left click activates, it does not open the menu";
  EXPECT_EQ(host.property(item, "IconPixmap"), "(<[(2, 1, [byte 0x28, 0x0a, 0x14, 0x1e, 0x50, 0x32, 0x3c, 0x46])]>,)")
      << "ARGB, network order";
  EXPECT_NE(host.property(item, "ToolTip").find("'Skarnel Hub'"), std::string::npos);
  ASSERT_TRUE(tray->set_tooltip("Skarnel Hub - 2 update(s) available"));
  EXPECT_NE(host.property(item, "ToolTip").find("'Skarnel Hub - 2 update(s) available'"), std::string::npos);

  const std::string layout = host.menu_layout(item);
  const auto open = layout.find("'Open Skarnel Hub'"), check = layout.find("'Check for updates now'"),
             quit = layout.find("'Quit'");
  ASSERT_NE(open, std::string::npos) << layout;
  EXPECT_LT(open, check);
  EXPECT_LT(check, quit);
  EXPECT_EQ(layout.find("separator"), std::string::npos);

  host.activate(item);
  host.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 5, 5));
  // A hover is an event on a menu item but not a click, so item 2 must add nothing to the record.
  // Menu ids count from 1 in the order of spec.menu, which makes item 3 "quit".
  host.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", 2, "hovered", g_variant_new_int32(0), 0u));
  host.click_menu_item(item, 3);
  EXPECT_NE(host.click_menu_item(item, 99).find("()"), std::string::npos) << "an unknown item is ignored";
  EXPECT_EQ(got.wait(3), (std::vector<std::string>{"icon left up", "icon right up", "menu quit"}));

  // The tray is destroyed on the loop thread, where it was created.
  loop.run([&] { tray.reset(); });
}

// A notification daemon that records what it is asked to show.
TEST(DbusNotifier, ShowsTitleAndBodyThroughTheNotificationService) {
  test::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  static const char* xml = R"xml(<node><interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method></interface></node>)xml";
  Recorder got;
  test::LoopThread loop;
  GDBusConnection* conn = nullptr;
  GDBusNodeInfo* node = nullptr;
  loop.run([&] {
    // A connection made by address needs both flags: one to log in as a client, one to say Hello
    // to the bus, without which it gets no name and no calls.
    conn = g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    node = g_dbus_node_info_new_for_xml(xml, nullptr);
    // A C function pointer takes a lambda without captures, so the Recorder comes in as the user
    // data given at registration.
    static const GDBusInterfaceVTable vt = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* inv, gpointer self) {
          const gchar *app, *summary, *body;
          // The & forms borrow the strings from params, so nothing is freed here; a null pointer
          // skips that argument.
          g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, nullptr, nullptr, &summary, &body, nullptr, nullptr,
                        nullptr);
          static_cast<Recorder*>(self)->add(std::string(app) + "|" + summary + "|" + body);
          g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
        },
        nullptr,
        nullptr,
        {}};
    // The object is registered before the name is requested, so a caller that finds the name also
    // finds Notify behind it.
    g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", node->interfaces[0], &vt, &got, nullptr,
                                      nullptr);
    g_variant_unref(g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  });
  // Called from the test thread, which leaves the loop thread free to answer.
  DbusNotifier notifier;
  auto shown = notifier.notify("Kestrip updates available", "2 item(s) can be updated. Open Skarnel Hub to update.");
  EXPECT_TRUE(shown) << shown.error();
  EXPECT_EQ(got.wait(1),
            (std::vector<std::string>{
                "Skarnel Hub|Kestrip updates available|2 item(s) can be updated. Open Skarnel Hub to update."}));
  loop.run([&] {
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    g_dbus_node_info_unref(node);
  });
}

TEST(StatusNotifierTray, RunsOnWithoutABus) {
  test::EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  // With no bus to reach, create still gives a tray and set_tooltip reports success, while a
  // notification reports its failure.
  auto tray = StatusNotifierTray::create({.id = "main", .tooltip = "Skarnel Hub"});
  ASSERT_TRUE(tray);
  EXPECT_TRUE(tray->set_tooltip("x"));
  DbusNotifier n;
  EXPECT_FALSE(n.notify("t", "b"));
}

}  // namespace
}  // namespace hub::platform
