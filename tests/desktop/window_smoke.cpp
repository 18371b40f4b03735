// The real program on a virtual display and a private session bus: the window, close-to-tray, the
// second start and the tray, each driven as the desktop would drive it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/spawn.h"
#include "support/dbus_session.h"
#include "support/temp_root.h"
#include "support/tray_host.h"
#include "support/virtual_display.h"

namespace hub {
namespace {

using namespace std::chrono_literals;

template <class F>
bool eventually(F f, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (f()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// What an X client can see of the program's window.
class XView {
 public:
  XView() : m_c(xcb_connect(nullptr, nullptr)) {
    if (!xcb_connection_has_error(m_c)) m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
  }
  ~XView() { xcb_disconnect(m_c); }
  bool ok() const { return m_root != 0; }

  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(r);
    return a;
  }

  std::vector<std::uint32_t> property32(xcb_window_t w, xcb_atom_t prop) {
    auto* r = xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
    std::vector<std::uint32_t> out;
    if (r && r->format == 32) {
      auto* v = static_cast<std::uint32_t*>(xcb_get_property_value(r));
      out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    free(r);
    return out;
  }

  std::string name_of(xcb_window_t w) {
    auto* r = xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                     nullptr);
    std::string s;
    if (r) s.assign(static_cast<char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
    free(r);
    return s;
  }

  // The program's top-level window, by its title.
  xcb_window_t find(const std::string& title) {
    auto* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, m_root), nullptr);
    xcb_window_t found = 0;
    if (tree) {
      xcb_window_t* kids = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
        if (name_of(kids[i]) == title) found = kids[i];
      free(tree);
    }
    return found;
  }

  bool viewable(xcb_window_t w) {
    auto* a = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr);
    bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return v;
  }

  std::pair<int, int> size(xcb_window_t w) {
    auto* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr);
    std::pair<int, int> s = g ? std::pair<int, int>{g->width, g->height} : std::pair<int, int>{0, 0};
    free(g);
    return s;
  }

  struct Look {
    std::size_t colours = 0;  // distinct colours of a grid of samples (1 while nothing is painted)
    std::uint64_t digest = 0;
  };
  Look look(xcb_window_t w) {
    auto [width, height] = size(w);
    if (!width || !height) return {};
    auto* img = xcb_get_image_reply(
        m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, width, height, ~0u), nullptr);
    if (!img) return {};
    const auto* px = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(img));
    const int len = xcb_get_image_data_length(img) / 4;
    std::set<std::uint32_t> seen;
    std::uint64_t digest = 1469598103934665603ull;
    for (int i = 0; i < len; i += 97) {
      seen.insert(px[i] & 0xffffff);
      digest = (digest ^ (px[i] & 0xffffff)) * 1099511628211ull;
    }
    free(img);
    return {seen.size(), digest};
  }

  // What a window manager sends when the user closes the window.
  void request_close(xcb_window_t w) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(m_c);
  }

 private:
  xcb_connection_t* m_c;
  xcb_window_t m_root = 0;
};

struct DesktopFixture : ::testing::Test {
  test::Sandbox box;
  test::VirtualDisplay display{"1600x1000x24"};
  test::PrivateBus bus;
  std::optional<test::TrayHost> host;

  void SetUp() override {
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    const auto runtime = box.root() / "runtime";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    box.env().set("XDG_RUNTIME_DIR", runtime.string());
    box.env().unset("WAYLAND_DISPLAY");
    box.env().set("NO_AT_BRIDGE", "1");
    host.emplace();
    ASSERT_TRUE(host->ok()) << "could not take the tray host's name";
  }

  platform::Child start(std::vector<std::string> args) {
    auto child = platform::spawn({HUB_PROGRAM, std::move(args)});
    EXPECT_TRUE(child) << "could not start " << HUB_PROGRAM;
    return child ? std::move(*child) : platform::Child{};
  }

  // Runs a start to its end; -2 when it did not end in time.
  int run_to_end(std::vector<std::string> args) {
    auto child = start(std::move(args));
    std::optional<platform::Exit> end;
    eventually([&] {
      auto r = child.try_wait();
      if (r && *r) end = **r;
      return end.has_value();
    }, 30s);
    if (!end) {
      child.kill();
      (void)child.wait();
      return -2;
    }
    return end->code;
  }

  static std::optional<platform::Exit> ends_within(platform::Child& child, std::chrono::milliseconds timeout) {
    std::optional<platform::Exit> end;
    eventually([&] {
      auto r = child.try_wait();
      if (r && *r) end = **r;
      return end.has_value();
    }, timeout);
    return end;
  }

  void screenshot(const std::string& name) {
    std::filesystem::create_directories(HUB_ARTIFACTS);
    const auto file = std::filesystem::path(HUB_ARTIFACTS) / name;
    auto shot = platform::run({"/usr/bin/import", {"-display", display.name(), "-window", "root", file.string()}});
    EXPECT_TRUE(shot && shot->code == 0) << "screenshot " << file;
  }
};

TEST_F(DesktopFixture, WindowCloseToTraySecondStartAndTrayQuit) {
  XView x;
  ASSERT_TRUE(x.ok());
  auto hub = start({});

  const std::string item = host->wait_registered(60s);
  ASSERT_FALSE(item.empty()) << "the tray item never registered";

  xcb_window_t w = 0;
  ASSERT_TRUE(eventually([&] { return (w = x.find("Skarnel Hub")) && x.viewable(w); }, 60s)) << "no window mapped";
  EXPECT_EQ(x.size(w), (std::pair<int, int>{1180, 760}));
  const auto motif = x.property32(w, x.atom("_MOTIF_WM_HINTS"));
  ASSERT_GE(motif.size(), 3u) << "the window must ask for no system frame";
  EXPECT_TRUE(motif[0] & 2) << "decorations field set";
  EXPECT_EQ(motif[2], 0u) << "no system title bar or frame";
  const auto hints = x.property32(w, XCB_ATOM_WM_NORMAL_HINTS);
  ASSERT_GE(hints.size(), 7u);
  EXPECT_TRUE(hints[0] & 16) << "a minimum size is set";
  EXPECT_EQ(hints[5], 820u);
  EXPECT_EQ(hints[6], 560u);

  // The page has painted once the picture holds text and stays the same for a second.
  std::uint64_t last = 0;
  int steady = 0;
  EXPECT_TRUE(eventually([&] {
    auto now = x.look(w);
    steady = now.colours >= 3 && now.digest == last ? steady + 1 : 0;
    last = now.digest;
    return steady >= 20;
  }, 30s)) << "the page never painted";
  screenshot("desktop-window.png");

  // Closing hides; the program lives on in the tray.
  x.request_close(w);
  ASSERT_TRUE(eventually([&] { return !x.viewable(w); }, 10s)) << "close did not hide the window";
  std::this_thread::sleep_for(500ms);
  auto alive = hub.try_wait();
  ASSERT_TRUE(alive);
  EXPECT_FALSE(alive->has_value()) << "closing the window ended the program";

  // A second start with --tray hands over and leaves the window alone.
  EXPECT_EQ(run_to_end({"--tray"}), 0);
  std::this_thread::sleep_for(700ms);
  EXPECT_FALSE(x.viewable(w));
  // Without --tray it shows the window.
  EXPECT_EQ(run_to_end({}), 0);
  EXPECT_TRUE(eventually([&] { return x.viewable(w); }, 10s)) << "a second start did not show the window";

  // A left click on the tray icon shows the hidden window.
  x.request_close(w);
  ASSERT_TRUE(eventually([&] { return !x.viewable(w); }, 10s));
  EXPECT_EQ(host->activate(item), "()");
  EXPECT_TRUE(eventually([&] { return x.viewable(w); }, 10s)) << "Activate did not show the window";

  const std::string layout = host->menu_layout(item);
  const auto open = layout.find("'Open Skarnel Hub'"), check = layout.find("'Check for updates now'"),
             quit = layout.find("'Quit'");
  ASSERT_NE(quit, std::string::npos) << layout;
  EXPECT_LT(open, check);
  EXPECT_LT(check, quit);

  // The menu's Quit ends the program with exit code 0.
  host->click_menu_item(item, 3);
  auto end = ends_within(hub, 20s);
  ASSERT_TRUE(end) << "Quit did not end the program";
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(end->signal, 0);
}

TEST_F(DesktopFixture, HiddenStartForTrayShowsFromTheMenu) {
  XView x;
  ASSERT_TRUE(x.ok());
  auto hub = start({"--tray"});
  const std::string item = host->wait_registered(60s);
  ASSERT_FALSE(item.empty());
  // The window exists but never appears, not even for a moment.
  xcb_window_t w = 0;
  ASSERT_TRUE(eventually([&] { return (w = x.find("Skarnel Hub")) != 0; }, 30s));
  EXPECT_FALSE(eventually([&] { return x.viewable(w); }, 2s)) << "a hidden start showed the window";

  host->click_menu_item(item, 1);  // "Open Skarnel Hub"
  EXPECT_TRUE(eventually([&] { return x.viewable(w); }, 10s));
  host->click_menu_item(item, 3);
  auto end = ends_within(hub, 20s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
}

TEST_F(DesktopFixture, WithoutADisplayItSaysSoAndEnds) {
  box.env().unset("DISPLAY");
  auto r = platform::run({"/bin/sh", {"-c", "exec \"$0\" 2>&1", HUB_PROGRAM}}, platform::Output::capture);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->signal, 0) << "it must not crash";
  EXPECT_EQ(r->code, 101);
  EXPECT_NE(r->output.find("error while running Skarnel Hub: no display could be opened"), std::string::npos)
      << r->output;
  EXPECT_NE(r->output.find("xvfb-run"), std::string::npos);
}

}  // namespace
}  // namespace hub
