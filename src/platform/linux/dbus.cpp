/*
 * Exports a tray icon and its menu as two objects on a private session bus connection, and sends
 * desktop notifications over a separate one. GLib calls the guarded wrappers in the vtables, which
 * pass each call to a body function; the body reads the tray's State through a raw pointer and
 * runs the spec's handlers. Creation registers the objects first, then asks for a bus name, then
 * watches for a tray host, so that a host told of the item finds it ready to answer. The State's
 * destructor undoes this before the connection goes. The tooltip is the part of the State that
 * changes after creation, so it sits behind a lock.
 */
#include "platform/dbus.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "common/locked.h"

namespace hub::platform {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus checks incoming calls against this text before the handlers run, so the argument types
// here have to agree with the format strings in the method bodies. The order of the two interfaces
// matters as well: create picks the item as interfaces[0] and the menu as interfaces[1].
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ia(s))" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
    <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  </interface>
</node>)xml";

// A private connection to the session bus (not GIO's shared one, so that every user of it, tests
// with their own bus included, sees the address in force when it was made).
GDBusConnection* connect_session_bus() {
  // Looks up the address and connects in two steps, because GIO's one-step call would return the
  // shared connection. The caller owns the reference returned; null means that there is no bus or
  // that it refused the connection.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  // Keeps GIO from ending the whole process when the bus closes this connection.
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

// An invalid image gives an empty list, which is still a value of the right type. The result is
// floating, like those of the other builders here: whatever container or reply it is put into
// takes it over.
GVariant* pixmap_variant(const RgbaImage& img) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (img.valid()) {
    // The protocol wants ARGB32 in network byte order: A, R, G, B per pixel.
    std::vector<std::uint8_t> argb(img.rgba.size());
    // Moves alpha from last to first: the bytes 10 20 30 FF (R, G, B, A) become FF 10 20 30.
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
      argb[i] = img.rgba[i + 3];
      argb[i + 1] = img.rgba[i];
      argb[i + 2] = img.rgba[i + 1];
      argb[i + 3] = img.rgba[i + 2];
    }
    // The bytes are copied into the variant, so argb may end with this block.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(img.width), static_cast<gint32>(img.height), bytes);
  }
  return g_variant_builder_end(&list);
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// ---- the tray item -----------------------------------------------------------------------------

struct StatusNotifierTray::State {
  TrayIconSpec spec;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  // The name given to the tray host: our own if the bus granted it, else the connection's unique
  // name. Empty without a bus.
  std::string bus_name;
  guint item_reg = 0;
  guint menu_reg = 0;
  guint watch = 0;
  // Starts as a copy of spec.tooltip and replaces it from then on; spec.tooltip itself is not
  // updated. Any thread may write it while the main context reads it for the host, hence the lock.
  Locked<std::string> tooltip;

  // The watch and both registrations hold a raw pointer to this State, so they are removed before
  // its members go, and while the connection they belong to still exists. Each step checks its own
  // field because create may have stopped early, leaving the later ones at zero or null.
  ~State() {
    if (watch) g_bus_unwatch_name(watch);
    if (bus) {
      if (item_reg) g_dbus_connection_unregister_object(bus, item_reg);
      if (menu_reg) g_dbus_connection_unregister_object(bus, menu_reg);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (node) g_dbus_node_info_unref(node);
  }

  // The text is copied into the variant while the lock is held, so a set_tooltip running at the
  // same time cannot change or free it halfway.
  GVariant* tooltip_variant() {
    return tooltip.with(
        [](const std::string& text) { return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), text.c_str(), ""); });
  }

  // The menu's items have ids 1..n in order; 0 is the root.
  GVariant* item_properties(int id) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // The root has no entry in spec.menu; this property tells the host that it has children to
    // show.
    if (id == 0) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
      // Item 1 is menu[0]. Callers check valid_id first, as nothing here guards the index.
      const auto& item = spec.menu[static_cast<std::size_t>(id - 1)];
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("standard"));
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.label.c_str()));
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
  }
  // Accepts the root too: with three items, 0 to 3 are valid.
  bool valid_id(int id) const { return id >= 0 && static_cast<std::size_t>(id) <= spec.menu.size(); }

  // Builds a node as (id, properties, children). The root gets its children unless depth is 0, so
  // -1 (no limit) and 1 give the same tree for this flat menu. Items are leaves, which is why they
  // are built with depth 0 and why asking for the layout of an item returns it without children.
  GVariant* layout(int id, int depth) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0)
      for (std::size_t i = 1; i <= spec.menu.size(); ++i)
        g_variant_builder_add(&children, "v", layout(static_cast<int>(i), 0));
    return g_variant_new("(i@a{sv}@av)", id, item_properties(id), g_variant_builder_end(&children));
  }

  // Unlike valid_id this turns the root away, since 0 - 1 would index before the first item. It
  // also accepts any id from the bus, so the callers need not check.
  void clicked(int id) {
    if (id < 1 || static_cast<std::size_t>(id) > spec.menu.size() || !spec.on_menu) return;
    spec.on_menu(spec.menu[static_cast<std::size_t>(id - 1)].id);
  }
  void icon_event(TrayIconEvent e) {
    if (spec.on_icon) spec.on_icon(e);
  }

  // Sent without waiting and without a callback: a refusal or a missing answer is dropped, and the
  // next time a host appears the call is made again.
  void register_with_watcher() {
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
  }
};

namespace {

using TrayState = StatusNotifierTray::State;

// Turns the host's calls into icon events. Scroll gets its answer like the rest but raises no
// event.
void item_method_body(const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  auto* s = static_cast<TrayState*>(data);
  // Returning a value gives up the reference to inv, so what is needed later is copied beforehand
  // and inv is not touched after it.
  const std::string m = method;
  // Answer first: a handler may take a while (or end the program), and the host must not wait.
  g_dbus_method_invocation_return_value(inv, nullptr);
  try {
    if (m == "Activate") {
      // The host reports a finished left click.
      s->icon_event({TrayIconEvent::Kind::click, MouseButton::left, ButtonState::up});
    } else if (m == "SecondaryActivate") {
      s->icon_event({TrayIconEvent::Kind::click, MouseButton::middle, ButtonState::up});
    } else if (m == "ContextMenu") {
      s->icon_event({TrayIconEvent::Kind::click, MouseButton::right, ButtonState::up});
    }
  } catch (...) {
  }
  (void)params;
}

// GDBus expects either a value or null with error set, so a name that matches nothing has to reach
// the g_set_error at the end. Values are built anew on each read, which is how a changed tooltip
// gets out.
GVariant* item_property_body(const gchar* name, GError** error, gpointer data) {
  auto* s = static_cast<TrayState*>(data);
  const std::string p = name;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string("skarnel-hub");
  if (p == "Title") return g_variant_new_string("Skarnel Hub");
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconThemePath" || p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" ||
      p == "AttentionMovieName")
    return g_variant_new_string("");
  if (p == "IconPixmap") return pixmap_variant(s->spec.icon);
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
  if (p == "ToolTip") return s->tooltip_variant();
  // Tells the host whether a left click should open the menu instead of calling Activate.
  if (p == "ItemIsMenu") return g_variant_new_boolean(s->spec.menu_on_left_click);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return nullptr;
}

// Serves the dbusmenu interface. Each branch has to answer inv once and leave it alone afterwards;
// a branch that forgot would keep the host waiting until its call times out. The lists of wanted
// property names are skipped in GetLayout and GetGroupProperties, which return the full set.
void menu_method_body(const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  auto* s = static_cast<TrayState*>(data);
  const std::string m = method;
  if (m == "GetLayout") {
    gint32 parent = 0, depth = -1;
    g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
    if (!s->valid_id(parent)) {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No item %d", parent);
      return;
    }
    // The menu does not change after creation, so the revision stays at 1 and there is no newer
    // layout to announce.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", 1u, s->layout(parent, depth)));
  } else if (m == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(params, "(ai@as)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id;
    // Unknown ids are left out instead of failing the call: with two items, asking for 1, 9 and 2
    // returns the properties of 1 and 2.
    while (g_variant_iter_next(ids, "i", &id))
      if (s->valid_id(id)) g_variant_builder_add(&out, "(i@a{sv})", id, s->item_properties(id));
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    // The & makes name point into params instead of copying it, so it must not be freed.
    g_variant_get(params, "(i&s)", &id, &name);
    GVariant* props = s->valid_id(id) ? s->item_properties(id) : nullptr;
    GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
    // props is still floating, as no container took it; sinking it first makes this the owner, and
    // the unref then frees it. value holds its own reference and outlives it.
    if (props) g_variant_unref(g_variant_ref_sink(props));
    if (!value) {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No property %s", name);
      return;
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
    // The reply took its own reference, because a value from a lookup is not floating; ours is
    // released here.
    g_variant_unref(value);
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    // event points into params, which belong to the call, so it is compared before the answer
    // gives inv up.
    const bool clicked = std::string(event) == "clicked";
    // Answered before the handler runs, so a slow or program-ending menu action does not hold up
    // the host. An unknown id is answered the same way and then ignored by clicked.
    g_dbus_method_invocation_return_value(inv, nullptr);
    if (clicked) {
      try {
        s->clicked(id);
      } catch (...) {
      }
    }
  } else if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    // Clicks are collected first and run after the reply. With two items, the events (1, clicked),
    // (7, clicked) and (2, hovered) answer idErrors [7] and then run item 1 alone.
    std::vector<int> clicked;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id;
    const gchar* event;
    GVariant* evdata;
    guint32 ts;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, &evdata, &ts)) {
      if (!s->valid_id(id))
        g_variant_builder_add(&errors, "i", id);
      else if (std::string(event) == "clicked")
        clicked.push_back(id);
      // g_variant_iter_next hands out a new reference for the v on every round, whichever branch
      // was taken; event is borrowed and needs no release.
      g_variant_unref(evdata);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    try {
      for (int c : clicked) s->clicked(c);
    } catch (...) {
    }
  } else if (m == "AboutToShow") {
    // FALSE tells the host that the layout it already has still holds, so it need not fetch the
    // menu again before opening it. The group form below says the same with two empty lists.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(
        inv, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                           g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s", method);
  }
}

// Takes no State, as the answers are the same for every tray. An unknown name follows the same
// null-with-error rule as in item_property_body.
GVariant* menu_property_body(const gchar* name, GError** error, gpointer) {
  const std::string p = name;
  if (p == "Version") return g_variant_new_uint32(3);
  if (p == "TextDirection") return g_variant_new_string("ltr");
  if (p == "Status") return g_variant_new_string("normal");
  if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return nullptr;
}

// The bus calls these from GLib: nothing may unwind out of them.
template <void (*Body)(const gchar*, GVariant*, GDBusMethodInvocation*, gpointer)>
void guarded_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                    GDBusMethodInvocation* inv, gpointer data) {
  // Body is a template argument, not a runtime value, so each wrapper is a plain function with the
  // signature the vtable needs. An exception that gets this far is dropped, since C code cannot
  // carry it.
  try {
    Body(method, params, inv, data);
  } catch (...) {
  }
}
template <GVariant* (*Body)(const gchar*, GError**, gpointer)>
GVariant* guarded_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                           GError** error, gpointer data) {
  try {
    return Body(name, error, data);
  } catch (...) {
    // A null result needs an error beside it; GDBus sends this one to the host as the reply.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "The property %s could not be read", name);
    return nullptr;
  }
}

// The null entry is the property setter: the interface declares its properties read-only, so none
// is needed.
const GDBusInterfaceVTable kItemVTable = {
    guarded_method<item_method_body>, guarded_property<item_property_body>, nullptr, {}};
const GDBusInterfaceVTable kMenuVTable = {
    guarded_method<menu_method_body>, guarded_property<menu_property_body>, nullptr, {}};

// Runs when the watch starts if a host already owns the name, and again each time a new owner
// takes it. A restarted host thus learns of the item without any action from the program.
void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  try {
    static_cast<TrayState*>(data)->register_with_watcher();
  } catch (...) {
  }
}

// Keeps the bus names of several trays in one process apart. It is raised before use, so process
// 4120 asks for org.kde.StatusNotifierItem-4120-1 first.
std::atomic<unsigned> g_item_counter{0};

}  // namespace

StatusNotifierTray::StatusNotifierTray(std::shared_ptr<State> state) : m_state(std::move(state)) {}
StatusNotifierTray::~StatusNotifierTray() = default;

// Never returns null: where a step fails the tray comes back as far as it got, and the State's
// destructor copes with the rest. The thread calling this must be the one whose main context
// should serve the host, because GDBus ties the registrations and the watch to the context in
// force here.
std::unique_ptr<StatusNotifierTray> StatusNotifierTray::create(TrayIconSpec spec) {
  auto state = std::make_shared<State>();
  // Has to come before the move below, which empties spec.
  state->tooltip.set(spec.tooltip);
  state->spec = std::move(spec);
  std::unique_ptr<StatusNotifierTray> tray(new StatusNotifierTray(state));
  state->bus = connect_session_bus();
  if (!state->bus) return tray;
  state->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  if (!state->node) return tray;
  // The callbacks get a bare pointer and do not keep the State alive; its destructor removes them
  // instead. A shared_ptr held by them would keep that destructor from ever running.
  State* raw = state.get();
  state->item_reg = g_dbus_connection_register_object(state->bus, kItemPath, state->node->interfaces[0], &kItemVTable,
                                                      raw, nullptr, nullptr);
  state->menu_reg = g_dbus_connection_register_object(state->bus, kMenuPath, state->node->interfaces[1], &kMenuVTable,
                                                      raw, nullptr, nullptr);
  const std::string name =
      "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++g_item_counter);
  // Asks the bus for the name and waits at most five seconds. The flag makes a taken name fail at
  // once instead of queueing for it.
  GVariant* reply =
      g_dbus_connection_call_sync(state->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) {
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result == 1) state->bus_name = name;  // primary owner
  }
  if (state->bus_name.empty()) {
    // Without our own name a host can still reach the item by the unique name.
    state->bus_name = g_dbus_connection_get_unique_name(state->bus);
  }
  // Registers now when a tray host runs, and again whenever one (re)appears.
  state->watch = g_bus_watch_name_on_connection(state->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                watcher_appeared, nullptr, raw, nullptr);
  return tray;
}

// Written in create and not changed afterwards, so it is read without a lock.
std::string StatusNotifierTray::bus_name() const { return m_state->bus_name; }

// The new text is stored before the signal goes out. NewToolTip carries no text; the host reacts
// by reading the ToolTip property, which has to give the new one by then.
Status StatusNotifierTray::set_tooltip(const std::string& text) {
  m_state->tooltip.set(text);
  // Without a bus there is nobody to tell, which counts as success.
  if (!m_state->bus) return {};
  GError* err = nullptr;
  if (!g_dbus_connection_emit_signal(m_state->bus, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewToolTip",
                                     nullptr, &err)) {
    std::string msg = err ? err->message : "the tray host could not be told";
    if (err) g_error_free(err);
    return fail(msg);
  }
  return {};
}

// ---- notifications -----------------------------------------------------------------------------

// The session bus, connected on the first notification.
struct SessionBus {
  GDBusConnection* bus = nullptr;
  // Set by the first attempt, whether it worked or not: after a failed connect, later
  // notifications fail at once instead of trying the bus again.
  bool tried = false;
  SessionBus() = default;
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  ~SessionBus() {
    if (bus) {
      // Lets messages still queued go out before the connection is released.
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }
};

struct DbusNotifier::State {
  // Notifications may come from several threads; the lock lets one of them connect while the
  // others wait for its result.
  Locked<SessionBus> session;
};

DbusNotifier::DbusNotifier() : m_state(std::make_unique<State>()) {}
// Defined here, where State is complete, because the unique_ptr in the header cannot delete an
// incomplete type.
DbusNotifier::~DbusNotifier() = default;

Status DbusNotifier::notify(const std::string& title, const std::string& body) {
  // Just the connecting happens under the lock. The pointer stays valid outside it, as the
  // connection is released with the State, so a slow notification does not block those of other
  // threads.
  GDBusConnection* bus = m_state->session.with([](SessionBus& s) {
    if (!std::exchange(s.tried, true)) s.bus = connect_session_bus();
    return s.bus;
  });
  if (!bus) return fail("No session bus for desktop notifications.");
  GError* err = nullptr;
  // Blocks for up to five seconds until the server answers. The 0 asks for a new notification
  // instead of replacing an earlier one, and the -1 leaves the display time to the server.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susss@as@a{sv}i)", "Skarnel Hub", 0u, "", title.c_str(), body.c_str(),
                    g_variant_new_strv(nullptr, 0), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!reply) {
    std::string msg = err ? err->message : "The notification could not be shown.";
    if (err) g_error_free(err);
    return fail(msg);
  }
  // The reply holds the notification's id, which is not needed because none is replaced or closed
  // later.
  g_variant_unref(reply);
  return {};
}

}  // namespace hub::platform
