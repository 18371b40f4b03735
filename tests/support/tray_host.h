#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hub::test {

// Runs a GLib main loop on a thread of its own, as a program's main thread does.
class LoopThread {
 public:
  LoopThread();
  ~LoopThread();
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;
  // Runs f on the loop's thread (its main context the thread default) and waits for it.
  void run(std::function<void()> f);

 private:
  GMainContext* m_context;
  GMainLoop* m_loop;
  std::thread m_thread;
};

// Plays a desktop's tray host on the session bus: it is the org.kde.StatusNotifierWatcher, records
// the items that register, and drives an item as a panel would (Activate, the dbusmenu menu).
class TrayHost {
 public:
  // Connects to the bus at DBUS_SESSION_BUS_ADDRESS and takes the watcher's name.
  TrayHost();
  ~TrayHost();
  bool ok() const { return m_bus != nullptr && m_owned; }

  // The bus name of the first item that registered; "" when none did in time.
  std::string wait_registered(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The bus name of the item that registered as the index-th (0 first); "" when none did in time.
  std::string wait_item(std::size_t index, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Calls a method of an item and answers the reply printed as GVariant text; on failure the
  // error's text after "error: ".
  std::string call(const std::string& item, const char* path, const char* iface, const char* method, GVariant* params);
  std::string activate(const std::string& item);
  std::string menu_layout(const std::string& item);
  std::string click_menu_item(const std::string& item, int id);
  // The first text of a method's reply; none when the call fails or answers no text.
  std::optional<std::string> call_text(const std::string& name, const char* path, const char* iface, const char* method,
                                       GVariant* params);
  // The process that owns a bus name; none when nobody does.
  std::optional<std::uint32_t> owner_pid(const std::string& name);
  // A property of the StatusNotifierItem interface, printed.
  std::string property(const std::string& item, const char* name);

 private:
  static void registered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                         GDBusMethodInvocation*, gpointer);
  GDBusConnection* m_bus = nullptr;
  LoopThread m_loop;
  GDBusNodeInfo* m_node = nullptr;
  guint m_reg = 0;
  bool m_owned = false;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_registered;
};

}  // namespace hub::test
