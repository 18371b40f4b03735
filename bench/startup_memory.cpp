// Cold start to first paint, and the memory of the program with its web processes (shown, then
// hidden), each against a bare WebKitGTK window that loads a static page of the same size, in one
// run on a private virtual display and session bus. Prints the measurements and their ratios.
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "context/assets.h"
#include "platform/spawn.h"
#include "support/dbus_session.h"
#include "support/temp_root.h"
#include "support/virtual_display.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct X {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  ~X() { xcb_disconnect(c); }

  xcb_window_t find(const std::string& title) {
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    xcb_window_t found = 0;
    if (!tree) return 0;
    xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      auto* r = xcb_get_property_reply(
          c, xcb_get_property(c, 0, kids[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
      if (r && std::string(static_cast<char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r)) == title)
        found = kids[i];
      free(r);
    }
    free(tree);
    return found;
  }
  // Painted: the mapped window shows at least three colours in a grid of samples.
  bool painted(xcb_window_t w) {
    auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool mapped = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    if (!mapped) return false;
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (!g) return false;
    auto* img = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, g->width, g->height, ~0u),
                                    nullptr);
    free(g);
    if (!img) return false;
    const auto* px = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(img));
    std::set<std::uint32_t> seen;
    for (int i = 0; i < xcb_get_image_data_length(img) / 4; i += 53) seen.insert(px[i] & 0xffffff);
    free(img);
    return seen.size() >= 3;
  }
  void close(xcb_window_t w) {
    auto atom = [&](const char* n) {
      auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(n), n), nullptr);
      xcb_atom_t a = r ? r->atom : 0;
      free(r);
      return a;
    };
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
  }
};

// The process and every process below it (the web view's own processes).
std::vector<int> process_tree(int pid) {
  std::map<int, std::vector<int>> children;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    children[ppid].push_back(std::stoi(name));
  }
  std::vector<int> out{pid};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (int c : children[out[i]]) out.push_back(c);
  return out;
}

// Proportional set size in KiB over the tree.
long pss_kib(int pid) {
  long total = 0;
  for (int p : process_tree(pid)) {
    std::ifstream in("/proc/" + std::to_string(p) + "/smaps_rollup");
    std::string key;
    long value;
    std::string unit;
    while (in >> key) {
      if (key == "Pss:") {
        in >> value >> unit;
        total += value;
        break;
      }
      std::string skip;
      std::getline(in, skip);
    }
  }
  return total;
}

struct Sample {
  double first_paint_ms = 0;
  long shown_kib = 0;
  long hidden_kib = 0;
};

std::optional<Sample> measure(const std::filesystem::path& program, std::vector<std::string> args,
                              const std::string& title) {
  X x;
  const auto t0 = Clock::now();
  auto child = hub::platform::spawn({program, std::move(args)});
  if (!child) return std::nullopt;
  Sample s;
  xcb_window_t w = 0;
  bool ok = false;
  while (Clock::now() - t0 < 60s) {
    if (!w) w = x.find(title);
    if (w && x.painted(w)) {
      ok = true;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (ok) {
    s.first_paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::this_thread::sleep_for(2s);  // let the web processes settle
    s.shown_kib = pss_kib(static_cast<int>(child->pid()));
    x.close(w);
    std::this_thread::sleep_for(3s);
    s.hidden_kib = pss_kib(static_cast<int>(child->pid()));
  }
  child->kill();
  (void)child->wait();
  if (!ok) return std::nullopt;
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  hub::test::Sandbox box;
  hub::test::VirtualDisplay display("1600x1000x24");
  hub::test::PrivateBus bus;
  if (!display.ok() || !bus.ok()) {
    std::cerr << "needs Xvfb and dbus-daemon\n";
    return 1;
  }
  const auto runtime = box.root() / "runtime";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  box.env().set("XDG_RUNTIME_DIR", runtime.string());
  box.env().set("NO_AT_BRIDGE", "1");
  box.env().unset("WAYLAND_DISPLAY");

  // A static page of the same size as the program's page.
  const auto index = hub::context::embedded_asset_table().get("/index.html").value_or("");
  std::string page = "<!doctype html><html><body style=\"background:#0a0a0a;color:#eee;font:16px sans-serif\">"
                     "<h1>Bare WebView</h1><p>A static page of the same size.</p><!--";
  while (page.size() + 20 < index.size()) page += 'x';
  page += "--></body></html>";
  const auto page_file = box.root() / "page.html";
  std::ofstream(page_file) << page;

  std::vector<double> hub_paint, bare_paint, hub_shown, bare_shown, hub_hidden, bare_hidden;
  for (int i = 0; i < runs; ++i) {
    // Each cold start gets a fresh data folder, as a first start on a machine would.
    std::filesystem::remove_all(box.local_app_data());
    auto hub = measure(HUB_PROGRAM, {}, "Skarnel Hub");
    auto bare = measure(HUB_BARE_PROGRAM, {page_file.string()}, "Bare WebView");
    if (!hub || !bare) {
      std::cerr << "a window never painted\n";
      return 1;
    }
    hub_paint.push_back(hub->first_paint_ms);
    bare_paint.push_back(bare->first_paint_ms);
    hub_shown.push_back(hub->shown_kib / 1024.0);
    bare_shown.push_back(bare->shown_kib / 1024.0);
    hub_hidden.push_back(hub->hidden_kib / 1024.0);
    bare_hidden.push_back(bare->hidden_kib / 1024.0);
  }
  std::printf("runs: %d (medians), page of %zu bytes\n", runs, index.size());
  std::printf("%-32s %12s %12s %8s\n", "", "skarnel-hub", "bare", "ratio");
  auto row = [](const char* name, const std::vector<double>& a, const std::vector<double>& b, const char* unit) {
    std::printf("%-32s %9.1f %-2s %9.1f %-2s %7.2fx\n", name, median(a), unit, median(b), unit, median(a) / median(b));
  };
  row("cold start to first paint", hub_paint, bare_paint, "ms");
  row("memory (PSS), window shown", hub_shown, bare_shown, "MB");
  row("memory (PSS), window hidden", hub_hidden, bare_hidden, "MB");
  return 0;
}
