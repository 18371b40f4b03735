#pragma once

#include <memory>

#include "common/result.h"
#include "platform/app.h"

// The tray icon and desktop notifications over the session bus (GDBus).
namespace hub::platform {

// A StatusNotifierItem with its menu on the dbusmenu interface. Method calls from the tray host are
// served in the main context of the thread that created it, which calls the TrayIconSpec's handlers; the
// tooltip may be set from any thread. Without a tray host the item waits for one to appear; without
// a session bus it stays silent. Neither is an error: the program runs on without an icon.
class StatusNotifierTray final : public TrayIcon {
 public:
  static std::unique_ptr<StatusNotifierTray> create(TrayIconSpec spec);
  ~StatusNotifierTray() override;
  Status set_tooltip(const std::string& text) override;

  // The bus name the item is exported under ("" without a bus).
  std::string bus_name() const;

  struct State;

 private:
  explicit StatusNotifierTray(std::shared_ptr<State> state);
  std::shared_ptr<State> m_state;
};

// org.freedesktop.Notifications.
class DbusNotifier final : public Notifier {
 public:
  DbusNotifier();
  ~DbusNotifier() override;
  Status notify(const std::string& title, const std::string& body) override;

  struct State;

 private:
  std::unique_ptr<State> m_state;
};

}  // namespace hub::platform
