#include "support/tray_host.h"

namespace hub::test {

LoopThread::LoopThread() : m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)) {
  m_thread = std::thread([this] {
    g_main_context_push_thread_default(m_context);
    g_main_loop_run(m_loop);
    g_main_context_pop_thread_default(m_context);
  });
}

LoopThread::~LoopThread() {
  // Quitting from a job proves that the loop is already running. A quit that came before
  // g_main_loop_run would be lost, and the join would never end.
  run([this] { g_main_loop_quit(m_loop); });
  m_thread.join();
  g_main_loop_unref(m_loop);
  g_main_context_unref(m_context);
}

void LoopThread::run(std::function<void()> f) {
  struct Job {
    std::function<void()> f;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  } job{std::move(f)};
  // GLib hands the job over through locks of its own, which ThreadSanitizer cannot see; a mutex
  // that outlives every job, released here and taken on the loop's thread, shows it the hand-over.
  static std::mutex handover;
  { std::lock_guard lock(handover); }
  g_main_context_invoke(
      m_context,
      [](gpointer p) -> gboolean {
        { std::lock_guard lock(handover); }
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

namespace {
// GDBus checks incoming calls against this description, so the handler can unpack its one string
// without testing the type.
constexpr const char* kWatcherXml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
</interface></node>)xml";
}  // namespace

void TrayHost::registered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          GDBusMethodInvocation* inv, gpointer self) {
  const gchar* service = nullptr;
  // "&s" only borrows the text from params; push_back makes the copy that outlives the call.
  g_variant_get(params, "(&s)", &service);
  auto* host = static_cast<TrayHost*>(self);
  {
    std::lock_guard lock(host->m_mutex);
    host->m_registered.push_back(service);
  }
  host->m_cv.notify_all();
  g_dbus_method_invocation_return_value(inv, nullptr);
}

TrayHost::TrayHost() {
  // GDBus dispatches an object's calls in the context that was the thread default at registration.
  // Registering here lets items register while the test's thread is blocked.
  m_loop.run([this] {
    const gchar* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) return;
    m_bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!m_bus) return;
    m_node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vt = {registered, nullptr, nullptr, {}};
    // The object is in place before the name is requested, so an item that reacts to the name
    // appearing finds something to call.
    m_reg = g_dbus_connection_register_object(m_bus, "/StatusNotifierWatcher", m_node->interfaces[0], &vt, this,
                                              nullptr, nullptr);
    // Flag 4 means do not queue, and reply 1 means primary owner. If another watcher holds the
    // name, m_owned stays false and so does ok().
    GVariant* r =
        g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) {
      guint32 result = 0;
      g_variant_get(r, "(u)", &result);
      m_owned = result == 1;
      g_variant_unref(r);
    }
  });
}

TrayHost::~TrayHost() {
  // On the loop's thread this cannot overlap a registration being handled. The object goes first,
  // while the connection is still open.
  m_loop.run([this] {
    if (!m_bus) return;
    if (m_reg) g_dbus_connection_unregister_object(m_bus, m_reg);
    g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
    g_object_unref(m_bus);
    if (m_node) g_dbus_node_info_unref(m_node);
  });
}

std::string TrayHost::wait_registered(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  m_cv.wait_for(lock, timeout, [&] { return !m_registered.empty(); });
  return m_registered.empty() ? "" : m_registered.front();
}

std::string TrayHost::wait_item(std::size_t index, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // Index 1 waits for two registrations. An item that registers twice takes two places in the
  // list.
  m_cv.wait_for(lock, timeout, [&] { return m_registered.size() > index; });
  return m_registered.size() > index ? m_registered[index] : "";
}

std::optional<std::string> TrayHost::call_text(const std::string& name, const char* path, const char* iface,
                                               const char* method, GVariant* params) {
  if (!m_bus) return std::nullopt;
  GVariant* r = g_dbus_connection_call_sync(m_bus, name.c_str(), path, iface, method, params, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, nullptr);
  if (!r) return std::nullopt;
  std::optional<std::string> text;
  if (g_variant_n_children(r) > 0) {
    GVariant* first = g_variant_get_child_value(r, 0);
    // The type is checked first because the reply's first value may be of another kind; the result
    // then stays empty.
    if (g_variant_is_of_type(first, G_VARIANT_TYPE_STRING)) text = g_variant_get_string(first, nullptr);
    g_variant_unref(first);
  }
  g_variant_unref(r);
  return text;
}

std::optional<std::uint32_t> TrayHost::owner_pid(const std::string& name) {
  if (!m_bus) return std::nullopt;
  GVariant* r = g_dbus_connection_call_sync(
      m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // The bus answers an unowned name with an error, which arrives here as a null reply.
  if (!r) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(r, "(u)", &pid);
  g_variant_unref(r);
  return pid;
}

std::string TrayHost::call(const std::string& item, const char* path, const char* iface, const char* method,
                           GVariant* params) {
  if (!m_bus) return "error: no bus";
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(m_bus, item.c_str(), path, iface, method, params, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
  if (!r) {
    std::string text = std::string("error: ") + (err ? err->message : "no reply");
    if (err) g_error_free(err);
    return text;
  }
  // Printed without type annotations: an empty reply gives "()", and a property holding the text x
  // gives "(<'x'>,)".
  gchar* printed = g_variant_print(r, FALSE);
  std::string text = printed;
  g_free(printed);
  g_variant_unref(r);
  return text;
}

std::string TrayHost::activate(const std::string& item) {
  return call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10));
}

std::string TrayHost::menu_layout(const std::string& item) {
  // Parent 0 is the menu's root, depth -1 takes in all levels below it, and the empty list of
  // names asks for every property.
  return call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
}

std::string TrayHost::click_menu_item(const std::string& item, int id) {
  return call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
}

std::string TrayHost::property(const std::string& item, const char* name) {
  return call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
              g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
}

}  // namespace hub::test
