#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/tray_host.h"

namespace hub::test {

// Plays the desktop's notification daemon on the session bus: it owns org.freedesktop.Notifications
// and records every notification it is asked to show.
class NotificationService {
 public:
  struct Shown {
    std::string app;
    std::string title;
    std::string body;
    bool operator==(const Shown&) const = default;
  };

  // Connects to the bus at DBUS_SESSION_BUS_ADDRESS and takes the service's name.
  NotificationService();
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;
  bool ok() const { return m_bus != nullptr && m_owned; }

  std::vector<Shown> shown() const;
  // Waits until at least n notifications arrived; answers them all.
  std::vector<Shown> wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                     GDBusMethodInvocation*, gpointer);
  GDBusConnection* m_bus = nullptr;
  LoopThread m_loop;
  GDBusNodeInfo* m_node = nullptr;
  guint m_reg = 0;
  bool m_owned = false;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Shown> m_shown;
};

}  // namespace hub::test
