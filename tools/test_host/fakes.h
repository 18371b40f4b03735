#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "context/app_context.h"
#include "context/page_bridge.h"
#include "platform/app.h"
#include "shell/page_gate.h"

// The test host's stand-ins for the desktop front end: the journal the tests read, the event
// streams, and the recorded window, tray and application.
namespace hub::testhost {

using json::Value;

// ---- what the host records for the tests -------------------------------------------------------

class Journal {
 public:
  void add(const std::string& list, Value entry) {
    std::lock_guard lock(m_mutex);
    m_lists[list].push_back(std::move(entry));
  }
  Value snapshot() {
    std::lock_guard lock(m_mutex);
    Value out = Value::object();
    for (const char* name : {"window", "tray", "notifications", "exit", "opened", "started", "dialogs", "events"}) {
      out[name] = m_lists.count(name) ? m_lists[name] : Value::array();
    }
    return out;
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, Value> m_lists;
};

// Every event goes to every open stream, in the order in which it was sent.
class EventHub {
 public:
  // A stream's messages, and the descriptor its connection waits on together with its socket: it
  // becomes readable when a message is queued.
  struct Stream {
    Stream() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Stream() {
      if (wake >= 0) ::close(wake);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    // The queued messages (none when the queue is empty); the wake-up is cleared.
    std::deque<std::string> take() {
      std::lock_guard lock(mutex);
      std::uint64_t count = 0;
      [[maybe_unused]] auto cleared = ::read(wake, &count, sizeof count);
      return std::exchange(queue, {});
    }
    std::mutex mutex;
    std::deque<std::string> queue;
    int wake;
  };
  std::shared_ptr<Stream> open() {
    auto s = std::make_shared<Stream>();
    std::lock_guard lock(m_mutex);
    m_streams.push_back(s);
    return s;
  }
  void close(const std::shared_ptr<Stream>& s) {
    std::lock_guard lock(m_mutex);
    std::erase(m_streams, s);
  }
  void send(const std::string& message) {
    std::lock_guard lock(m_mutex);
    for (auto& s : m_streams) {
      std::lock_guard slock(s->mutex);
      s->queue.push_back(message);
      const std::uint64_t one = 1;
      [[maybe_unused]] auto woken = ::write(s->wake, &one, sizeof one);
    }
  }
  int count() {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_streams.size());
  }

 private:
  std::mutex m_mutex;
  std::vector<std::shared_ptr<Stream>> m_streams;
};

// Window "main" as the test host plays it, for the page and for the program's own logic: every
// action is recorded and changes the state a real window would; a maximize toggle sends the
// resize event as the WebKit window does.
class HostWindow final : public shell::PageWindow, public platform::Window {
 public:
  HostWindow(Journal& j, EventHub& events) : m_journal(j), m_events(events) {
    m_state.visible = true;
    m_state.focused = true;
    m_state.decorated = false;
    m_state.inner_width = m_state.outer_width = 1180;
    m_state.inner_height = m_state.outer_height = 760;
    m_state.title = "Skarnel Hub";
  }

  // The page's operations.
  void minimize() override {
    act("minimize", [](State& s) { s.minimized = true; });
  }
  void toggle_maximize() override {
    State after = act("toggle_maximize", [](State& s) {
      s.maximized = !s.maximized;
      s.minimized = false;
      s.inner_width = s.outer_width = s.maximized ? 1920 : 1180;
      s.inner_height = s.outer_height = s.maximized ? 1080 : 760;
    });
    send_event(std::string(context::kWindowResizedEvent),
               Value{{"width", after.inner_width}, {"height", after.inner_height}});
  }
  void request_close() override {
    act("close", [](State&) {});
    // The close request goes to the program's handler, as the window's own close would.
    std::function<void(platform::WindowEvent&)> handler;
    {
      std::lock_guard lock(m_mutex);
      handler = m_handler;
    }
    platform::WindowEvent e{platform::WindowEvent::Kind::close_requested};
    if (handler) handler(e);
    if (!e.prevent_close) act("closed", [](State& s) { s.visible = false; });
  }
  void start_dragging() override {
    act("start_dragging", [](State&) {});
  }
  State state() override {
    std::lock_guard lock(m_mutex);
    return m_state;
  }

  // The shell's operations, as the setup step and the tray handlers use them.
  void show() override {
    act("show", [](State& s) { s.visible = true; });
  }
  void hide() override {
    act("hide", [](State& s) { s.visible = false; });
  }
  void unminimize() override {
    act("unminimize", [](State& s) { s.minimized = false; });
  }
  void set_focus() override {
    act("focus", [](State& s) { s.focused = true; });
  }
  Result<bool> is_visible() override { return state().visible; }
  Result<platform::Size> outer_size() override {
    State s = state();
    return platform::Size{static_cast<std::uint32_t>(s.outer_width), static_cast<std::uint32_t>(s.outer_height)};
  }
  void set_size(platform::Size size) override {
    std::string name = "size " + std::to_string(size.width) + "x" + std::to_string(size.height);
    act(name.c_str(), [&](State& s) {
      s.inner_width = s.outer_width = static_cast<int>(size.width);
      s.inner_height = s.outer_height = static_cast<int>(size.height);
    });
  }
  void set_position(platform::Position p) override {
    std::string name = "position " + std::to_string(p.x) + "," + std::to_string(p.y);
    act(name.c_str(), [](State&) {});
  }
  std::optional<platform::WorkArea> current_monitor() override { return platform::WorkArea{0, 0, 1920, 1080}; }
  std::optional<platform::WorkArea> primary_monitor() override { return platform::WorkArea{0, 0, 1920, 1080}; }
  void on_event(std::function<void(platform::WindowEvent&)> handler) override {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
  }
  void set_icons(const RgbaImage& big, const RgbaImage& small) override {
    std::string name = "icons " + std::to_string(big.width) + "/" + std::to_string(small.width);
    act(name.c_str(), [](State&) {});
  }

  void send_event(const std::string& name, const Value& payload) {
    // One lock around record and send keeps the record's order the streams' order.
    std::lock_guard lock(m_event_mutex);
    m_journal.add("events", {{"event", name}, {"payload", payload}});
    m_events.send(context::event_json(name, payload));
  }

 private:
  template <class F>
  State act(const char* name, F change) {
    std::lock_guard lock(m_mutex);
    change(m_state);
    m_journal.add("window", name);
    return m_state;
  }
  Journal& m_journal;
  EventHub& m_events;
  std::mutex m_mutex, m_event_mutex;
  State m_state;
  std::function<void(platform::WindowEvent&)> m_handler;
};

class HostTray final : public platform::TrayIcon {
 public:
  HostTray(Journal& j, platform::TrayIconSpec spec) : spec(std::move(spec)), m_journal(j) {}
  Status set_tooltip(const std::string& text) override {
    m_journal.add("tray", {{"tooltip", text}});
    return {};
  }
  const platform::TrayIconSpec spec;

 private:
  Journal& m_journal;
};

// The application handle behind the command bodies and the setup step.
class HostApp final : public platform::App {
 public:
  HostApp(Journal& j, HostWindow& w) : m_journal(j), m_window(w) {}
  platform::Window* window(std::string_view label) override { return label == "main" ? &m_window : nullptr; }
  std::optional<RgbaImage> default_window_icon() override { return context::default_window_icon(); }
  // The host decodes no PNG: the window gets no icons, as when the icon group cannot be loaded.
  std::optional<RgbaImage> program_icon(std::uint32_t) override { return std::nullopt; }
  Status add_tray_icon(platform::TrayIconSpec spec) override {
    Value menu = Value::array();
    for (const auto& item : spec.menu) menu.push_back({{"id", item.id}, {"label", item.label}});
    m_journal.add("tray", {{"id", spec.id},
                           {"tooltip", spec.tooltip},
                           {"menu", std::move(menu)},
                           {"menu_on_left_click", spec.menu_on_left_click},
                           {"icon", std::to_string(spec.icon.width) + "x" + std::to_string(spec.icon.height)}});
    std::lock_guard lock(m_mutex);
    m_tray = std::make_unique<HostTray>(m_journal, std::move(spec));
    return {};
  }
  platform::TrayIcon* tray_by_id(std::string_view id) override {
    std::lock_guard lock(m_mutex);
    return m_tray && m_tray->spec.id == id ? m_tray.get() : nullptr;
  }
  HostTray* tray() {
    std::lock_guard lock(m_mutex);
    return m_tray.get();
  }
  // Recorded only: the host serves on, so that a test can read what happened.
  void exit(int code) override { m_journal.add("exit", code); }
  void emit(const std::string& event, const json::Value& payload) override { m_window.send_event(event, payload); }
  Status notify(const std::string& title, const std::string& body) override {
    m_journal.add("notifications", {{"title", title}, {"body", body}});
    return {};
  }

 private:
  Journal& m_journal;
  HostWindow& m_window;
  std::mutex m_mutex;
  std::unique_ptr<HostTray> m_tray;
};

}  // namespace hub::testhost
