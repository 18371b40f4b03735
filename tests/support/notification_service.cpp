/*
 * Stands in for a notification daemon over D-Bus. The constructor connects, registers the object
 * and asks for the bus name; after that, method() answers incoming calls and appends each Notify
 * to m_shown. Tests read that list from their own thread, so m_mutex guards it and m_cv signals
 * its growth. Set-up and teardown go through m_loop.
 */
#include "support/notification_service.h"

namespace hub::test {

namespace {
// GDBus checks incoming calls against these signatures, so method() can read the Notify arguments
// by position and type without testing them.
constexpr const char* kXml = R"xml(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
</interface></node>)xml";
}  // namespace

void NotificationService::method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
  // The callback is static, so the instance arrives as the user data given at registration.
  auto* service = static_cast<NotificationService*>(self);
  const std::string m = name;
  if (m == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
    guint32 replaces = 0;
    // "&s" borrows the text from params instead of copying it; the strings are copied when the
    // entry is stored.
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 1, "u", &replaces);
    g_variant_get_child(params, 2, "&s", &icon);
    g_variant_get_child(params, 3, "&s", &title);
    g_variant_get_child(params, 4, "&s", &body);
    guint32 id = 0;
    {
      std::lock_guard lock(service->m_mutex);
      service->m_shown.push_back({app, title, body});
      // The id is the list size after the append, so ids run 1, 2, 3 and are never 0 here. A
      // Notify that names an id to replace also gets a new entry and id.
      id = static_cast<guint32>(service->m_shown.size());
    }
    // The entry is stored before the reply goes out, so a caller that has its reply can count on
    // shown() holding it.
    service->m_cv.notify_all();
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
  } else if (m == "GetCapabilities") {
    const gchar* caps[] = {"body", nullptr};
    // The -1 means the array ends at its null entry; "@as" puts the finished array into the reply
    // tuple as it is.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@as)", g_variant_new_strv(caps, -1)));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "hub-tests", "skarnel", "1", "1.2"));
  } else {
    // CloseNotification ends here: a null value sends an empty reply, so the caller does not wait
    // for its timeout.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
}

NotificationService::NotificationService() {
  m_loop.run([this] {
    const gchar* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    // With no address or no connection the members keep their defaults and ok() is false.
    if (!address) return;
    // A connection of its own, not the process's shared one, can be closed in the destructor
    // without cutting off other users.
    m_bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!m_bus) return;
    m_node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vt = {method, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that finds the name owned
    // also finds the object.
    m_reg = g_dbus_connection_register_object(m_bus, "/org/freedesktop/Notifications", m_node->interfaces[0], &vt, this,
                                              nullptr, nullptr);
    // Flag 4 asks not to be queued: if the name is taken, the bus answers at once. Only result 1,
    // primary owner, sets m_owned.
    GVariant* r =
        g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) {
      guint32 result = 0;
      g_variant_get(r, "(u)", &result);
      m_owned = result == 1;
      g_variant_unref(r);
    }
  });
}

NotificationService::~NotificationService() {
  m_loop.run([this] {
    if (!m_bus) return;
    // Unregistering comes before closing, while the connection and the registration id are still
    // valid.
    if (m_reg) g_dbus_connection_unregister_object(m_bus, m_reg);
    g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
    g_object_unref(m_bus);
    if (m_node) g_dbus_node_info_unref(m_node);
  });
}

std::vector<NotificationService::Shown> NotificationService::shown() const {
  std::lock_guard lock(m_mutex);
  return m_shown;
}

std::vector<NotificationService::Shown> NotificationService::wait_for(std::size_t n,
                                                                      std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // On a timeout the list comes back with fewer than n entries, so callers must check its size.
  m_cv.wait_for(lock, timeout, [&] { return m_shown.size() >= n; });
  return m_shown;
}

}  // namespace hub::test
